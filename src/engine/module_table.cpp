// The modules linked into the library, by module name.
//
// One row per built module: {name, kind, GetInterface}. A module adds its
// row here once it exists; until then the registry answers its name like an
// unknown one. The library's module names are "lingdb", "synthstream",
// "phonmap", "pp/text", "fe/fe_abbrtn", "fe/fe_dctlkp", "fe/fe_depes",
// "fe/fe_global", "fe/fe_hmogrph", "fe/fe_initlingdb", "fe/fe_oneword",
// "fe/fe_phrasing", "fe/fe_pos", "fe/fe_puncsptn", "fe/fe_udwl",
// "fe/fe_unixlit", "fe/fe_normout", "fe/tokentn", "inetspi",
// "pp/wparser_dctmaxwords", "ttt/re", "xcoder", "xcoder/mrksync" and
// "dcteg".
#include "engine/lingdb.h"
#include "engine/registry.h"
#include "engine/synthstream.h"
#include "fe/fe_abbrtn.h"
#include "fe/fe_depes.h"
#include "fe/fe_global.h"
#include "fe/fe_hmogrph.h"
#include "fe/fe_initlingdb.h"
#include "fe/fe_normout.h"
#include "fe/oneword/fe_oneword.h"
#include "fe/fe_phrasing.h"
#include "fe/fe_puncsptn.h"
#include "fe/fe_pos.h"
#include "fe/fe_unixlit.h"
#include "fe/tokentn/tokentn.h"
#include "lexicon/dcteg.h"
#include "lexicon/fe_dctlkp.h"
#include "lexicon/fe_udwl.h"
#include "phonmap/phonmap.h"
#include "pp/stdpp.h"
#include "pp/wparser_dctmaxwords.h"
#include "runtime/inetspi.h"
#include "ttt/rettt.h"
#include "xcoder/mrksync.h"
#include "xcoder/xcoder.h"

namespace nlex {

namespace {

// Ends with a null row.
constexpr ModuleRow kModules[] = {
    {"dcteg", ModuleKind::Service, dcteg_GetInterface},
    {"fe/fe_abbrtn", ModuleKind::Stage, &fe_abbrtn_GetInterface},
    {"fe/fe_dctlkp", ModuleKind::Service, &fe_dctlkp_GetInterface},
    {"fe/fe_depes", ModuleKind::Service, &fe_depes_GetInterface},
    {"fe/fe_global", ModuleKind::Stage, &fe_global_GetInterface},
    {"fe/fe_hmogrph", ModuleKind::Stage, &fe_hmogrph_GetInterface},
    {"fe/fe_initlingdb", ModuleKind::Stage, &fe_initlingdb_GetInterface},
    {"fe/fe_normout", ModuleKind::Stage, &fe_normout_GetInterface},
    {"fe/fe_oneword", ModuleKind::Stage, &fe_oneword_GetInterface},
    {"fe/fe_phrasing", ModuleKind::Stage, &fe_phrasing_GetInterface},
    {"fe/fe_pos", ModuleKind::Stage, &fe_pos_GetInterface},
    {"fe/fe_puncsptn", ModuleKind::Stage, &fe_puncsptn_GetInterface},
    {"fe/fe_udwl", ModuleKind::Stage, fe_udwl_GetInterface},
    {"fe/fe_unixlit", ModuleKind::Stage, &fe_unixlit_GetInterface},
    {"fe/tokentn", ModuleKind::Stage, &tokentn_GetInterface},
    {"inetspi", ModuleKind::Service, inetspi_GetInterface},
    {"lingdb", ModuleKind::Service, &lingdb_GetInterface},
    {"phonmap", ModuleKind::Service, phonmap_GetInterface},
    {"pp/text", ModuleKind::Stage, stdpp_GetInterface},
    {"pp/wparser_dctmaxwords", ModuleKind::Service, wparser_GetInterface},
    {"synthstream", ModuleKind::Service, synthstream_GetInterface},
    {"ttt/re", ModuleKind::Stage, rettt_GetInterface},
    {"xcoder", ModuleKind::Stage, xcoder_GetInterface},
    {"xcoder/mrksync", ModuleKind::Stage, mrksync_GetInterface},
    {nullptr, ModuleKind::Service, nullptr},
};

}  // namespace

const ModuleRow *brk_ModuleTable(size_t *pCount) {
    *pCount = sizeof(kModules) / sizeof(kModules[0]) - 1;
    return kModules;
}

}  // namespace nlex
