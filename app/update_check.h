#pragma once

namespace quenda {

struct AppSettings;
struct Services;

// Fetches the vendor's version file. Answers false when the program has been
// ended because the reply was not a version file.
bool UpdateCheck(Services& services, const AppSettings& settings);

void OpenWebsite(Services& services, const AppSettings& settings);
void OpenInstructions(Services& services, const AppSettings& settings);

}  // namespace quenda
