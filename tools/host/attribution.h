// What a database's sources ask to be shown with it (OpenStreetMap's ODbL:
// "(c) OpenStreetMap contributors"), recorded by build beside the database
// in DB.attribution: UTF-8 text, one source's attribution a line.  The
// database file itself is unchanged, so every reader of it keeps working;
// the signature's default trusted comment carries the same text.
#ifndef CAMWARN_TOOLS_HOST_ATTRIBUTION_H
#define CAMWARN_TOOLS_HOST_ATTRIBUTION_H

#include <string>
#include <vector>

namespace camwarn::host {

// What the Open Database Licence asks of a database built from
// OpenStreetMap data, as OpenStreetMap words it.
extern const char kOpenStreetMapAttribution[];

// DB.attribution, beside the database.
std::string AttributionPath(const std::string& db_path);

// The attribution recorded beside a database, a line each; empty when there
// is none (no file, or the database is standard input).  A file that cannot
// be read or is not one line of UTF-8 text per source counts as none, and
// *problem (when given) says why.
std::vector<std::string> ReadAttribution(const std::string& db_path, std::string* problem = nullptr);

// Records the lines beside db_path through a temporary file and a rename,
// or removes an older record when there are none (it would name another
// build's sources).
void WriteAttribution(const std::string& db_path, const std::vector<std::string>& lines);

// Why text cannot be one attribution (empty, more than one line, control
// characters, not UTF-8, over 1000 bytes); empty when it can.
std::string AttributionProblem(const std::string& text);

// The lines as one, joined by "; ", for a line of output or a trusted comment.
std::string AttributionLine(const std::vector<std::string>& lines);

// The attribution recorded beside a database as one line (empty when none):
// what replay, live and sign show or carry.
std::string ReadAttributionLine(const std::string& db_path);

}  // namespace camwarn::host

#endif
