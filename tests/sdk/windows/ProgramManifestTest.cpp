// Every program of the build asks Windows for administrator rights through
// its manifest (resource 1 of type 24), so that UAC elevates it instead of
// the rights check refusing an unelevated administrator; test programs ask
// for nothing and run from an ordinary shell.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

const WORD kProcessManifest = 1;
const WORD kManifestType = 24;

// The process manifest of a module, empty when it has none.
std::string ManifestOf(HMODULE module)
{
    HRSRC resource =
        ::FindResourceA(module, MAKEINTRESOURCEA(kProcessManifest), MAKEINTRESOURCEA(kManifestType));
    if (resource == nullptr) {
        return std::string();
    }
    HGLOBAL loaded = ::LoadResource(module, resource);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        return std::string();
    }
    return std::string(static_cast<const char*>(bytes), ::SizeofResource(module, resource));
}

bool RequiresAdministrator(const std::string& manifest)
{
    const size_t element = manifest.find("<requestedExecutionLevel");
    if (element == std::string::npos) {
        return false;
    }
    const std::string tag = manifest.substr(element, manifest.find('>', element) - element);
    return tag.find("level=\"requireAdministrator\"") != std::string::npos;
}

std::vector<std::string> ElevatedPrograms()
{
    std::vector<std::string> programs;
    const std::string list = KALVIX_ELEVATED_PROGRAMS;
    size_t start = 0;
    for (size_t bar; (bar = list.find('|', start)) != std::string::npos; start = bar + 1) {
        programs.push_back(list.substr(start, bar - start));
    }
    return programs;
}

TEST(ProgramManifest, EveryProgramRequiresAdministratorRights)
{
    const std::vector<std::string> programs = ElevatedPrograms();
    ASSERT_FALSE(programs.empty()) << "the build lists no program";
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        HMODULE module = ::LoadLibraryExA(program.c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "cannot load, error " << ::GetLastError();
        const std::string manifest = ManifestOf(module);
        ::FreeLibrary(module);
        EXPECT_TRUE(RequiresAdministrator(manifest)) << "manifest: " << manifest;
    }
}

TEST(ProgramManifest, TestProgramsAskForNoElevation)
{
    EXPECT_FALSE(RequiresAdministrator(ManifestOf(::GetModuleHandleA(nullptr))));
}

} // namespace
