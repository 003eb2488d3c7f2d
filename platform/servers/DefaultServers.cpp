#include "DefaultServers.h"

#include "Automation.h"
#include "ExcelServer.h"

namespace nendaro {

void registerDefaultServers() {
    // Each server built into the program registers its factory here. Without one, creating
    // its ProgID fails and callers take their fallback route.
    office::registerExcelServer();
}

}  // namespace nendaro
