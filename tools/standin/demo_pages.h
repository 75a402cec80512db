#pragma once

#include <string>
#include <vector>

namespace quenda::standin {

enum class PageKind {
    Clip,      // resolves to one clip file that is served
    InParts,   // resolves to the addresses of a clip's parts, joined by "|"
    Playlist,  // resolves to an HLS master playlist with AES-128 segments
    Expiring,  // resolves to a fresh address that is served once only
    DeadLink,  // resolves to a clip address that answers 404
    NoClip,    // the reply carries no clip at all
};

struct DemoPage {
    const char* address;
    PageKind kind;
    const char* siteDomain;
    // A file in the clips folder for Clip and Expiring; a folder of its own
    // for InParts (its parts) and Playlist (playlists, segments and keys).
    const char* clipName;
    const char* title;  // UTF-8 here, GBK on the wire
    int stripHeight;    // the strip the program will cut for this site
};

// The parts of an InParts clip: part-1.flv to part-N.flv in its folder.
inline constexpr int kPartCount = 3;
// Where the master playlist of a Playlist clip is asked for, inside its
// folder: no .m3u8, so that only the content tells what it is.
inline constexpr char kMasterPlaylistName[] = "play";
inline constexpr char kMasterPlaylistFile[] = "master.m3u8";

// In queue order.
const std::vector<DemoPage>& DemoPages();

const DemoPage* FindPage(const std::string& address);
// The page whose clip lives under this site domain and clip name.
const DemoPage* FindServedPage(const std::string& siteDomain, const std::string& clipName);

// What --list-clips prints for a page that has something to make, "" for none:
// NAME<TAB>STRIP<TAB>TITLE<TAB>KIND, the kind one of flv, short-flv, parts, hls
// (scripts/make-demo-clips.sh tells what each is).
std::string ClipListLine(const DemoPage& page);

}  // namespace quenda::standin
