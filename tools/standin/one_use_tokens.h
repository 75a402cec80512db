#pragma once

#include <charconv>
#include <mutex>
#include <set>
#include <string_view>

namespace quenda::standin {

// The signed addresses of a host that lets each be fetched once: every parse
// reply hands out a fresh token, its first request is served, and any later
// one (a resume, a second download) is refused like an expired address.
// Requests come in on the server's threads.
class OneUseTokens {
public:
    enum class Use {
        First,    // served
        Again,    // refused: the token was used before
        Unknown,  // refused: no such token was handed out
    };

    int issue()
    {
        const std::lock_guard lock(mutex_);
        return ++issued_;
    }

    Use use(std::string_view text)
    {
        int token = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, token);
        const std::lock_guard lock(mutex_);
        if (error != std::errc() || stop != end || token < 1 || token > issued_)
            return Use::Unknown;
        return used_.insert(token).second ? Use::First : Use::Again;
    }

private:
    std::mutex mutex_;
    int issued_ = 0;
    std::set<int> used_;
};

}  // namespace quenda::standin
