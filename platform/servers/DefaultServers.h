#pragma once
// The automation servers built into this program.

namespace nendaro {

// Registers every automation server this build provides under its ProgID. Call once at the
// start of main(), before anything creates automation objects.
void registerDefaultServers();

}  // namespace nendaro
