// cPackageComponentSource: the components of a package for one writer, read
// straight from the package; each opened component is decoded ahead of its
// writer on every core (cParallelChunkDecoder).
#ifndef CPACKAGECOMPONENTSOURCE_H
#define CPACKAGECOMPONENTSOURCE_H

#include "cComponentSource.h"

class cKvxPackage;

class cPackageComponentSource : public cComponentSource
{
public:
    // The package is not owned and must outlive the source and its readers.
    explicit cPackageComponentSource(cKvxPackage* package);

    quint8 componentVersion(const std::string& name) const override;
    void skip(const std::string&) override {}
    std::unique_ptr<cComponentReader> open(const std::string& name) override;

private:
    cKvxPackage* mPackage;
};

#endif
