// The directory decoder: a document read straight into the directory (see
// runtime/json/OnDemandJson.h and CatalogOnDemandCodings.h).

#include <core/catalog/CatalogJson.h>
#include <core/catalog/CatalogOnDemandCodings.h>

namespace ferrotune {

CatalogDirectory decodeCatalogDirectory(const QByteArray& bytes, const JsonCodingOptions& options)
{
    return ondemand::decodeDocument<CatalogDirectory>(bytes, options);
}

} // namespace ferrotune
