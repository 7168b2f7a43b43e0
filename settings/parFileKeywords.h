// The words the parameter-file readers look for inside the lines they read:
// data types of linkage blocks, the OUTEXP flag of a FREQ block, the
// "sfspool" of a deme size line and the words of historical-event lines.
// Template substitution must leave them whole (a parameter named TEXP would
// turn OUTEXP into "OU" followed by its value), so the template check uses
// this list.
#ifndef BRM_SETTINGS_PARFILEKEYWORDS_H
#define BRM_SETTINGS_PARFILEKEYWORDS_H

struct TParFileKeyword {
  const char* text;
  bool anyCase;  // matched whatever the case of its letters (event words)
};

inline constexpr TParFileKeyword PAR_FILE_KEYWORDS[] = {
    {"MICROSAT", false}, {"DNA", false},  {"SNP", false},    {"RFLP", false},
    {"STANDARD", false}, {"FREQ", false}, {"OUTEXP", false}, {"sfspool", false},
    {"keep", true},      {"nomig", true}, {"instbot", true}, {"absoluteresize", true}};

#endif
