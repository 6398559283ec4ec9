// Per-word processing: the word a dictionary match did not cover wholly,
// assembled from its dictionary parts and its plain text. It comes with the
// acronym, rule and cross-token steps; until then such a word keeps what the
// dictionaries gave its parts and nothing more.
#include "fe/oneword/oneword_impl.h"

namespace nlex {

ResultCode fe_oneword_ProcessWord(OneWord *, char **, const char *, HandlePair, uint16_t, uint16_t, OwMarkers *,
                                  uint8_t) {
    return kOk;
}

}  // namespace nlex
