// Process environment: installation folder, well-known folders, display, debugger output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// $TREVN_INSTALL_DIR when set, else the folder of the running executable.
std::u16string proc_InstallDir();
std::u16string proc_Env(const char* name);
// All-users and per-user application data, documents and temporary folders.
std::u16string proc_CommonAppDataDir();
std::u16string proc_UserAppDataDir();
std::u16string proc_DocumentsDir();
std::u16string proc_TempDir();
std::u16string proc_UserName();
std::u16string proc_ExecutablePath();
// A bound in milliseconds that tests shorten so as not to wait it out: the number in the
// environment variable name (TREVN_TEST_..._MS) when it is set, else production.
int64_t proc_TestBoundMs(const char* name, int64_t production);
// Debugger output: one entry per call on standard error.
void proc_DebugOutput(std::u16string_view text);

// Operating-system name and version texts for the log, from /etc/os-release and uname.
std::u16string proc_OsName();
std::u16string proc_OsVersion();
// Folders the job information block names: 0 system root, 1 system libraries,
// 2 printer driver data.
std::u16string proc_SystemFolder(int which);
// Physical memory in use and in total, in megabytes; false when the system does not tell.
bool proc_MemoryMB(uint64_t* usedMB, uint64_t* totalMB);
// The computer's name; empty when it cannot be read.
std::u16string proc_HostName();
// A new random identifier in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; empty when
// none can be made.
std::u16string proc_NewGuid();
// Where add-on programs are installed (the program-files folder of other systems).
std::u16string proc_ProgramFilesDir();
