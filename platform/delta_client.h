#pragma once

#include "platform/inet.h"
#include "platform/package_store.h"
#include "platform/result.h"

#include <QString>

namespace vantrel {

// Brings the package at url into store, which begin() has readied, for as few
// bytes as the server allows. Where update.zip is kept and the server offers
// the new package's block index beside it (url + ".delta"; in a build with
// keys also its signature, url + ".delta.minisig", which the store must
// trust), the blocks that the kept package holds are copied from it, each
// checked against the index, and only the rest is fetched, one range a
// request; the package built must then hash to the index's digest. Otherwise,
// and wherever the server's answers leave a doubt (no index, one that is not
// trusted, a range not sent as asked, a block that does not match), the
// package comes by the full download of OpenURL, with nothing of the built
// one kept. Either way store then holds the whole package for store() to
// check as after any download.
//
// Returns Done once store holds the package; otherwise what ended the
// download: Cancelled, the full download's failure, or a failure that a full
// download would meet as well (the line's after its tries, the disk's).
Result fetchPackage(Inet &inet, const QString &url, PackageStore &store);

} // namespace vantrel
