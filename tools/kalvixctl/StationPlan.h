// StationPlan: the plan of a station run (kalvixctl station --plan, checked
// by kalvixctl plan check). A JSON file that says, for each unit by its
// hardware address (or by a pattern of its name), which package it gets and
// whether its settings are reset afterwards, and what happens to a unit it
// does not list ("refuse", or an entry of its own). Every error names the
// plan's line. doc/station-plan.md describes the file; its schema is
// doc/station-plan.schema.json.
#ifndef KALVIXCTL_STATIONPLAN_H
#define KALVIXCTL_STATIONPLAN_H

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class cKvxPackage;
class cPackageCheck;

namespace kalvixctl {

struct StationPackage
{
    QString path; // as the plan gives it, relative to the plan's folder
    QString file; // the path opened
    QString sha256;
    QString signer; // key id that must have signed it
    int line = 0;
};

struct StationEntry
{
    QString address;     // "aa:bb:cc:dd:ee:ff" (lower case), or empty
    QString namePattern; // wildcard pattern of the unit's name, or empty
    bool refuse = false; // the default "refuse"
    StationPackage package;
    bool reset = false; // restore the factory settings after the update
    int line = 0;
};

struct StationPlan
{
    QString path;
    QList<StationEntry> entries;
    StationEntry fallback;          // the "default"
    bool fromPackageOption = false; // --package: every Kalvix gets it

    // The entry that applies to a unit: its address, else the first name
    // pattern that matches its name, else the default.
    const StationEntry& Match(const QString& address, const QString& name) const;
};

// Reads and checks the plan's structure: JSON, known keys, types, addresses,
// no address twice. False with one line per error, "PLAN:LINE: what".
bool LoadStationPlan(const QString& path, StationPlan& plan, QStringList& errors);

// One package of a plan, opened and checked for every entry that names it.
struct OpenedStationPackage
{
    std::unique_ptr<cKvxPackage> package;
    std::unique_ptr<cPackageCheck> check;
    QString name;   // the path opened
    QString signer; // as a confirmation words it
    QString sha256;
    QString keyId;      // of the signature, empty when unsigned
    bool reset = false; // some entry resets with it
};

// Opens every package the plan names, once per file: it must open and
// decode (with digests, for the read-back; ConfLog too when an entry resets
// with it), match its sha256 and be signed by the signer named (verified
// against the trusted keys and trustedKeys). False with one line per error,
// "PLAN:LINE: what" (the line of the package's first entry). `opened` maps
// each package's file to it. Entries without a package path (an error of the
// plan already) are passed over, so that a plan with errors of its own has
// its packages checked too.
bool OpenStationPackages(const StationPlan& plan, const QStringList& trustedKeys,
                         std::map<QString, std::shared_ptr<OpenedStationPackage>>& opened,
                         QStringList& errors);

} // namespace kalvixctl

#endif
