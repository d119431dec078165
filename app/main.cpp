// The Kalvix updater: one window over the attached Kalvix devices.
//
// kalvix-updater reaches the operating system's disks; kalvix-updater-sim
// (built with KALVIX_SIMULATED_DEVICES) reaches the emulated devices, the
// *.kvxdisk files of the current directory.
#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>
#include <string>

#include "KalvixVersion.h"
#include "Startup.h"
#include "Translations.h"
#include "platform/ProcessTrust.h"

#ifdef KALVIX_SIMULATED_DEVICES
#include <QDir>

#include "SimDiskSource.h"
#include "scsi/DiskSource.h"
#endif

int main(int argc, char** argv)
{
    // Before anything loads a library: only the system's folder and the
    // program's own one are searched.
    std::string restricted;
    if (!DravoPlatform::RestrictLibrarySearch(&restricted)) {
        std::fprintf(stderr, "kalvix-updater: %s\n", restricted.c_str());
        return 1;
    }
    // Elevated on Windows, Qt loads its plugins only from the installation
    // (qt.conf), never from a folder that the user's environment names.
    if (!DravoPlatform::EnvironmentMayChooseFolders()) {
        for (const char* const* variable = DravoPlatform::kLibraryPathVariables; *variable; ++variable)
            qunsetenv(*variable);
    }

    // The one option: answered before the application object exists, so it
    // needs neither a display nor the right to reach the disks.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
#ifdef KALVIX_SIMULATED_DEVICES
            std::printf("kalvix-updater-sim %s\n", KALVIX_VERSION);
#else
            std::printf("kalvix-updater %s\n", KALVIX_VERSION);
#endif
            return 0;
        }
    }

    QApplication application(argc, argv);
    installTranslations(application);
    // The slots the window connects to its operation threads by hand have
    // names that the form's by-name connection reports as unmatched.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qmetaobject.connectslotsbyname=false"));
#ifdef KALVIX_SIMULATED_DEVICES
    KalvixSim::SimDiskSource simulatedDisks(QDir::currentPath().toStdString());
    DravoScsiLib::SetDiskSource(&simulatedDisks);
#endif
    const int status = runUpdater(application);
#ifdef KALVIX_SIMULATED_DEVICES
    DravoScsiLib::SetDiskSource(nullptr);
#endif
    return status;
}
