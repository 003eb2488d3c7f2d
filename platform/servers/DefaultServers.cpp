#include "platform/servers/DefaultServers.h"

#include "platform/automation/Automation.h"
#include "platform/office/ExcelServer.h"

namespace nendaro {

void registerDefaultServers() {
    // Each server built into the program registers its factory here. Without one, creating
    // its ProgID fails and callers take their fallback route.
    office::registerExcelServer();
}

}  // namespace nendaro
