#pragma once

// Each zev command gets the arguments after its name (argv[0] is the name)
// and returns the process exit status.
int zev_info(int argc, char** argv);
int zev_verify(int argc, char** argv);
int zev_make(int argc, char** argv);
// Admin commands: `admin` is HOST:PORT of the engine's admin port.
int zev_admin(const char* admin, bool json, int argc, char** argv);
