// What a program that may run with administrator rights does before it
// trusts anything of its surroundings: where libraries are loaded from, and
// whether the environment may choose the folders it trusts (the trusted
// package-signing keys, the operation journal, Qt's plugins).
//
// The Linux implementation is in linux/, the Windows one in windows/; the
// build picks one. Nothing here uses Qt.
#ifndef DRAVO_PLATFORM_PROCESSTRUST_H
#define DRAVO_PLATFORM_PROCESSTRUST_H

#include <string>

namespace DravoPlatform {

// Called first thing in main. Windows: libraries loaded by name from now on
// (LoadLibrary, Qt's plugins and the libraries they import) come only from
// the system folder (System32) and the program's own folder, never from the
// current folder or a folder of PATH. The libraries the program itself
// imports were loaded before main ran, by the system's standard search (the
// program's folder first, then System32): this does not change those, which
// is why the program's folder must be one that only administrators can
// change. Linux: nothing (the dynamic loader's search is fixed when the
// program starts). False with *error set when the system refused.
bool RestrictLibrarySearch(std::string* error = nullptr);

// Whether environment variables may choose the folders that the program
// trusts. Linux: yes (a root process has root's environment: sudo resets
// it, and the window's launcher clears everything but the display and the
// locale). Windows: not when the process runs elevated, because an elevated
// program receives the user's own environment, which the user's unelevated
// programs can set; it then uses the machine-wide folders (beside the
// program, and under ProgramData), which only administrators can change.
// When elevation cannot be determined, the answer is no.
bool EnvironmentMayChooseFolders();

// The environment variables that make Qt load code from another folder
// (plugin paths), which a program removes before it creates its application
// object when EnvironmentMayChooseFolders() is false. Ends with nullptr.
extern const char* const kLibraryPathVariables[];

} // namespace DravoPlatform

#endif
