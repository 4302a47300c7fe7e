#pragma once

// JSON forms of the catalogue values: records are objects keyed by field
// name, absent optional fields are left out (a null reads as absent), unknown
// keys are ignored and derived fields (an identity's key, a song's id) are
// never written. Decoding never applies the validity rules. Dates take the
// form chosen by the surrounding document (JsonCodingOptions::dates).

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>
#include <runtime/json/JsonCoding.h>

namespace ferrotune {

FERROTUNE_DECLARE_JSON_CODING(MediaIdentity)
// {"directURL": {"_0": text}} or {"providerItem": {"_0": text}}.
FERROTUNE_DECLARE_JSON_CODING(MediaReference)
FERROTUNE_DECLARE_JSON_CODING(ResolvedMedia)
FERROTUNE_DECLARE_JSON_CODING(BrowseColumns)
// "identityNamespaces" is required on reading (no fallback to the id).
FERROTUNE_DECLARE_JSON_CODING(ProviderDescriptor)
FERROTUNE_DECLARE_JSON_CODING(CatalogGroup)
FERROTUNE_DECLARE_JSON_CODING(CatalogCollection)
FERROTUNE_DECLARE_JSON_CODING(CatalogPage)
FERROTUNE_DECLARE_JSON_CODING(Song)
FERROTUNE_DECLARE_JSON_CODING(ProviderDiagnostics)
FERROTUNE_DECLARE_JSON_CODING(CatalogDirectory::Section)
// {"capturedAt", "collections", "sections", "pageSize"}; the lookup tables are
// not written. Reading runs the directory's constructor, so a directory that
// breaks a rule fails with its LibraryError rather than a JsonDecodeError.
FERROTUNE_DECLARE_JSON_CODING(CatalogDirectory)

// Reads a whole directory document straight into the directory, without a
// document tree in between: the value or the error decodeJsonBytes gives for
// the same text and options. For documents of several megabytes.
CatalogDirectory decodeCatalogDirectory(const QByteArray& bytes, const JsonCodingOptions& options);

} // namespace ferrotune
