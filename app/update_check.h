#pragma once

namespace quenda {

struct AppSettings;
struct AppFacilities;

// Fetches the vendor's version file. Answers false when the program has been
// ended because the reply was not a version file.
bool UpdateCheck(AppFacilities& app, const AppSettings& settings);

void OpenWebsite(AppFacilities& app, const AppSettings& settings);
void OpenInstructions(AppFacilities& app, const AppSettings& settings);

}  // namespace quenda
