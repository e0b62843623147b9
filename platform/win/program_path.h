// Where the running program and its modules live on disk.
//
// A program finds its own file through the kernel (the link /proc/self/exe names the
// executable the process runs, with every link resolved); a module (a shared library the
// program loaded) finds its file from the address of one of its own functions.
#pragma once

#include <filesystem>
#include <string>

namespace pel {

// The running program's executable; empty when the system does not tell.
std::filesystem::path ProgramPath();
// The folder of that file; empty when the path is unknown.
std::filesystem::path ProgramFolder();

// The path of the module (shared library or program) that holds address, as the dynamic
// loader names it; empty when the address is in no loaded object. (platform/com's
// class_table.h declares it too, for the modules' DllRegisterServer.)
std::string ModulePathOf(const void* address);
// The folder of that module with every link resolved; empty when it cannot be found.
std::filesystem::path ModuleFolderOf(const void* address);

}  // namespace pel
