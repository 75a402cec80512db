#include "standin_replies.h"

#include "platform/text_codec.h"

#include <QString>

namespace quenda::standin {

std::string Gbk(const char* utf8)
{
    return EncodeGbk(QString::fromUtf8(utf8)).toStdString();
}

std::string FoundReply(const std::string& clipAddress, const char* titleUtf8)
{
    // Only the fixed markup and the title pass through Gbk; the clip address is spliced in
    // unconverted.
    return Gbk("<html><head><meta charset=\"gbk\"><title>解析结果</title></head><body>\n"
               "<script type=\"text/javascript\">\n") +
           "var clipurl = \"" + clipAddress + "\";\n" +
           "document.title = \"" + Gbk(titleUtf8) + "\";\n" +
           Gbk("</script>\n<p>演示解析服务：已找到视频。</p>\n</body></html>\n");
}

std::string NotFoundReply()
{
    return Gbk("<html><head><meta charset=\"gbk\"><title>解析结果</title></head><body>\n"
               "<p>演示解析服务：没有找到这个页面的视频。</p>\n</body></html>\n");
}

std::string DemoSitePage()
{
    return Gbk("<html><head><meta charset=\"gbk\"><title>演示</title></head><body>\n"
               "<p>这是演示用的本地替身服务器，没有真正的网站。</p>\n</body></html>\n");
}

}  // namespace quenda::standin
