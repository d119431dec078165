// Every program of the build carries a manifest (resource 1 of type 24). The
// programs that reach disks ask Windows for administrator rights, so that UAC
// elevates them instead of the rights check refusing an unelevated
// administrator; kalvixctl and the simulated window, and the test programs,
// run with the rights of whoever starts them. Every manifest makes UTF-8 the
// process's code page.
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

// The execution level the manifest asks for, empty when it names none.
std::string ExecutionLevel(const std::string& manifest)
{
    const size_t element = manifest.find("<requestedExecutionLevel");
    if (element == std::string::npos) {
        return std::string();
    }
    const std::string tag = manifest.substr(element, manifest.find('>', element) - element);
    const size_t level = tag.find("level=\"");
    if (level == std::string::npos) {
        return std::string();
    }
    const size_t start = level + 7;
    return tag.substr(start, tag.find('"', start) - start);
}

bool RequiresAdministrator(const std::string& manifest)
{
    return ExecutionLevel(manifest) == "requireAdministrator";
}

bool UsesUtf8CodePage(const std::string& manifest)
{
    const size_t element = manifest.find("<activeCodePage");
    if (element == std::string::npos) {
        return false;
    }
    const size_t text = manifest.find('>', element) + 1;
    return manifest.compare(text, 6, "UTF-8<") == 0;
}

std::vector<std::string> ProgramsOf(const std::string& list)
{
    std::vector<std::string> programs;
    size_t start = 0;
    for (size_t bar; (bar = list.find('|', start)) != std::string::npos; start = bar + 1) {
        programs.push_back(list.substr(start, bar - start));
    }
    return programs;
}

std::string ManifestOfProgram(const std::string& program)
{
    HMODULE module =
        ::LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    EXPECT_NE(module, nullptr) << "cannot load, error " << ::GetLastError();
    if (module == nullptr) {
        return std::string();
    }
    const std::string manifest = ManifestOf(module);
    ::FreeLibrary(module);
    return manifest;
}

TEST(ProgramManifest, ProgramsReachingDisksRequireAdministratorRights)
{
    const std::vector<std::string> programs = ProgramsOf(KALVIX_ELEVATED_PROGRAMS);
    ASSERT_FALSE(programs.empty()) << "the build lists no program";
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::string manifest = ManifestOfProgram(program);
        EXPECT_TRUE(RequiresAdministrator(manifest)) << "manifest: " << manifest;
        EXPECT_TRUE(UsesUtf8CodePage(manifest)) << "manifest: " << manifest;
    }
}

TEST(ProgramManifest, ToolsRunWithTheRightsOfTheirUser)
{
    // Empty in a build without Qt, which has no kalvixctl.
    for (const std::string& program : ProgramsOf(KALVIX_INVOKER_PROGRAMS)) {
        SCOPED_TRACE(program);
        const std::string manifest = ManifestOfProgram(program);
        EXPECT_EQ(ExecutionLevel(manifest), "asInvoker") << "manifest: " << manifest;
        EXPECT_TRUE(UsesUtf8CodePage(manifest)) << "manifest: " << manifest;
    }
}

TEST(ProgramManifest, TestProgramsAskForNoElevation)
{
    const std::string manifest = ManifestOf(::GetModuleHandleA(nullptr));
    EXPECT_EQ(ExecutionLevel(manifest), "asInvoker") << "manifest: " << manifest;
    EXPECT_TRUE(UsesUtf8CodePage(manifest)) << "manifest: " << manifest;
}

} // namespace
