#include "demo_pages.h"

namespace quenda::standin {

// Queue order: the dead link sits between working entries so that the queue
// visibly goes on after the skip. The clips in parts, the playlist and the
// expiring address reuse the site domains, so each shows its own strip.
const std::vector<DemoPage>& DemoPages()
{
    static const std::vector<DemoPage> pages = {
        {"http://demo.example/brtn-news-1.html", PageKind::Clip, "news.brtn.cn", "brtn-news-1.flv",
         "演示一 新闻片段 裁顶80像素", 80},
        {"http://demo.example/v1-travel-2.html", PageKind::Clip, "www.v1.cn", "v1-travel-2.flv",
         "演示二 旅行片段 裁顶100像素", 100},
        {"http://demo.example/dead-link-3.html", PageKind::DeadLink, "gone.demo.example",
         "dead-link-3.flv", "演示三 失效链接", 0},
        {"http://demo.example/zol-review-4.html", PageKind::Clip, "v.zol.com.cn", "zol-review-4.flv",
         "演示四 评测片段 裁顶80像素", 80},
        {"http://demo.example/no-clip-5.html", PageKind::NoClip, "", "", "", 0},
        {"http://demo.example/plain-clip-6.html", PageKind::Clip, "clips.demo.example",
         "plain-clip-6.flv", "演示六 普通片段 裁顶50像素", 50},
        {"http://demo.example/v1-parts-7.html", PageKind::InParts, "www.v1.cn", "v1-parts-7",
         "演示七 三段合一 裁顶100像素", 100},
        {"http://demo.example/brtn-stream-8.html", PageKind::Playlist, "news.brtn.cn",
         "brtn-stream-8", "演示八 加密分片流 裁顶80像素", 80},
        {"http://demo.example/zol-expiring-9.html", PageKind::Expiring, "v.zol.com.cn",
         "zol-expiring-9.flv", "演示九 一次性地址 裁顶80像素", 80},
    };
    return pages;
}

const DemoPage* FindPage(const std::string& address)
{
    for (const DemoPage& page : DemoPages()) {
        if (address == page.address)
            return &page;
    }
    return nullptr;
}

const DemoPage* FindServedPage(const std::string& siteDomain, const std::string& clipName)
{
    for (const DemoPage& page : DemoPages()) {
        const bool served = page.kind != PageKind::DeadLink && page.kind != PageKind::NoClip;
        if (served && siteDomain == page.siteDomain && clipName == page.clipName)
            return &page;
    }
    return nullptr;
}

std::string ClipListLine(const DemoPage& page)
{
    const char* kind = nullptr;
    switch (page.kind) {
    case PageKind::Clip:
        kind = "flv";
        break;
    case PageKind::Expiring:
        // Small enough for the program to fetch in one request.
        kind = "short-flv";
        break;
    case PageKind::InParts:
        kind = "parts";
        break;
    case PageKind::Playlist:
        kind = "hls";
        break;
    case PageKind::DeadLink:
    case PageKind::NoClip:
        return {};
    }
    return std::string(page.clipName) + '\t' + std::to_string(page.stripHeight) + '\t' +
           page.title + '\t' + kind;
}

}  // namespace quenda::standin
