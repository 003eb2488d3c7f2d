#include "DefaultServers.h"

#include "Automation.h"
#ifdef NENDARO_HAVE_OFFICE
#include "ExcelServer.h"
#endif

namespace nendaro {

void registerDefaultServers() {
    // Each server built into the program registers its factory here. Without one, creating
    // its ProgID fails and callers take their fallback route.
#ifdef NENDARO_HAVE_OFFICE
    office::registerExcelServer();
#endif
}

}  // namespace nendaro
