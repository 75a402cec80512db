#pragma once

#include <string>

namespace quenda::standin {

inline constexpr char kGbkHtml[] = "text/html; charset=gbk";
inline constexpr char kGbkText[] = "text/plain; charset=gbk";

// UTF-8 text as the GBK the program reads from these hosts.
std::string Gbk(const char* utf8);

// The reply form the program reads: "var clipurl =", one space, the quoted
// address; "document.title = ", the quoted title.
std::string FoundReply(const std::string& clipAddress, const char* titleUtf8);
std::string NotFoundReply();
// What the vendor's pages show in place of their real content.
std::string DemoSitePage();

}  // namespace quenda::standin
