#pragma once
// The four geodata databases the core matches rules against. They are copied
// from the application's assets into the home directory when missing; a copy
// the core has since downloaded is never overwritten.

#include "model/enums.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace qv {

const QStringList &geoDataFileNames(); // "GEOIP.metadb", "GEOIP.dat", "GEOSITE.dat", "ASN.mmdb"
// The key under which a geodata resource is marked as updating.
QString geoResourceUpdatingKey(GeoResource resource);
// Installs the missing files from `assetsDir`/data into `homeDir` (created
// when missing). Fails, after logging, on the first file that cannot be
// copied; an asset that is not there is skipped, as this build ships none.
QCoro::Task<> initGeoData(QString homeDir, QString assetsDir);

} // namespace qv
