#pragma once

// True when HARVANE_LOCAL_ONLY is set to anything but "" or "0", as the test
// suite does: the defaults that would reach outside the machine (public DHT
// routers, port mapping on the router, local discovery on the real network)
// are then off, and only what a caller sets explicitly turns them on.
bool local_only();
