/*
 * Holds the ordered table of address patterns that the intake refuses, each with a refusal
 * message, and finds the first pattern that matches an entry.
 */
#include "queue/unsupported_sites.h"

namespace quenda {

namespace {

UnsupportedSite Rule(const char* pattern, const char* siteName)
{
    // The message inserts the site's display name into one fixed sentence.
    return {QString::fromUtf8(pattern),
            QStringLiteral("由于网络限制，暂时不支持批量下载") + QString::fromUtf8(siteName) +
                QStringLiteral("视频..")};
}

}  // namespace

const QList<UnsupportedSite>& UnsupportedSiteTable()
{
    // The table is built once, on first use; its order matters because the first matching
    // pattern's refusal is returned.
    static const QList<UnsupportedSite> table = {
        Rule("souhu", "搜狐"),
        Rule("kankan", "迅雷看看"),
        Rule("pptv", "pptv"),
        Rule("iqiyi.com", "爱奇艺旗下"),
        Rule("sina.com.cn", "新浪旗下"),
        Rule("baofeng", "暴风影音"),
        Rule("cntv", "cntv"),
        Rule("ifeng", "凤凰"),
        Rule("1905.com", "1905"),
        Rule("www.jstv.com", "江苏网络电视台"),
        Rule("hunantv", "芒果TV"),
        Rule("cutv.com", "cutv"),
        Rule("iqilu.com", "齐鲁网"),
        Rule("cztv.com", "新蓝网"),
        Rule("qq.com", "腾讯"),
        Rule("umiwi.com", "优米网"),
        Rule("douban.com", "豆辫"),
        Rule("xinhuanet.com", "新华网"),
        Rule("tom.com", "TOM宽频"),
        Rule("soufun.com", "搜房网"),
    };
    return table;
}

QString FindRefusal(const QString& entry)
{
    for (const UnsupportedSite& site : UnsupportedSiteTable()) {
        // This is a plain case-sensitive substring search over the whole entry, so a pattern can
        // also match inside a path or query.
        if (entry.contains(site.pattern, Qt::CaseSensitive))
            return site.refusal;
    }
    return {};
}

}  // namespace quenda
