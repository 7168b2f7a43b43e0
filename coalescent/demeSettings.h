// The run-wide switches of the settings that the deme code reads: the SFS
// pool of each deme and the recombination options.  They live in the
// settings as static members; this header is the one place the deme code
// reaches them, so the demes do not depend on the rest of the settings.
#ifndef BRM_COALESCENT_DEMESETTINGS_H
#define BRM_COALESCENT_DEMESETTINGS_H

#if __has_include("settings/simSettings.h")
#include "settings/simSettings.h"
#define BRM_DEME_HAVE_SETTINGS 1
#endif

namespace demeSettings {

#ifdef BRM_DEME_HAVE_SETTINGS
inline int sfsPool(int deme) {
  return TSimSettings::sfsPools != nullptr ? TSimSettings::sfsPools[deme] : -1;
}
inline bool doF4GT() { return TSimSettings::doF4GT; }
inline bool pureSMC() { return TSimSettings::pureSMC; }
inline bool SMC2() { return TSimSettings::SMC2; }
#else
inline int sfsPool(int) { return -1; }
inline bool doF4GT() { return false; }
inline bool pureSMC() { return false; }
inline bool SMC2() { return false; }
#endif

}  // namespace demeSettings

#endif
