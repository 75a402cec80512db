#pragma once

#include "one_use_tokens.h"

#include <httplib.h>

#include <filesystem>

namespace quenda::standin {

struct ServeOptions {
    std::filesystem::path clips;  // what make-demo-clips.sh made
    long rateKbps = 0;            // each answer's speed; 0: as fast as it goes
};

// The parsing service, the clip hosts and the vendor's pages. Clip addresses
// are http://127.0.0.1:PORT/SITE/NAME, and below NAME for a clip in parts
// (part-1.flv ...) or a playlist (play, then what its playlists name).
// `port` is read at each parse request, so it may be set after binding.
void AddRoutes(httplib::Server& server, const ServeOptions& options, const int& port,
               OneUseTokens& tokens);

}  // namespace quenda::standin
