// Oracle forms in the plug-in's SQL that SQLite does not read, rewritten before a statement is prepared.
#pragma once

#include <string>

namespace dbgate {

// Drops Oracle's outer-join marker "(+)" outside quoted texts, reading the join as an inner join. That is
// exact wherever another condition on the optional table already rejects rows without a match (as
// "G.vc_target_type in ('01','02')" does in the plug-in's position queries), and Oracle gives the same rows.
std::string TranslateOracleSql(const std::string& sql);

}  // namespace dbgate
