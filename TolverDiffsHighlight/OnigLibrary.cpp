// Oniguruma's functions as the highlighter calls them, each passing on to the system's Oniguruma, which is opened with
// the first call instead of being linked: a launch maps it and binds its symbols only once the first grammar is
// read, after the first window is up. The library is found by its fixed file name where the system keeps its
// libraries; a program without it stops with the loader's reason at its first regular expression, as one linked to it
// would not have started.
//
// Each function below is declared by <oniguruma.h>, so a definition that does not match Oniguruma's own does not
// compile. A function the highlighter starts to call that is missing here fails to link: add it to the list.

#include "TolverDiffsHighlight/OnigLibrary.h"

#include "Platform/SystemLibrary.h"

namespace {

constexpr const char* kOnigLibrary = "libonig.so.5";

platform::SystemLibrary& onigLibrary() {
  static platform::SystemLibrary library(kOnigLibrary);
  return library;
}

// Oniguruma's own symbol `name`, of the type <oniguruma.h> gives it; found once per symbol, on any thread.
template <class Symbol>
Symbol* onigSymbol(const char* name) {
  return onigLibrary().require<Symbol>(name, "Oniguruma");
}

}  // namespace

#define ORVEK_ONIG_FORWARD(Result, name, parameters, arguments) \
  ORVEK_SYSTEM_LIBRARY_FORWARD(onigLibrary(), "Oniguruma", Result, name, parameters, arguments)

ORVEK_ONIG_FORWARD(int, onig_initialize, (OnigEncoding encodings[], int count), (encodings, count))
ORVEK_ONIG_FORWARD(int, onig_new,
                   (OnigRegex * regex, const OnigUChar* pattern, const OnigUChar* patternEnd, OnigOptionType option,
                    OnigEncoding encoding, OnigSyntaxType* syntax, OnigErrorInfo* info),
                   (regex, pattern, patternEnd, option, encoding, syntax, info))
ORVEK_ONIG_FORWARD(void, onig_free, (OnigRegex regex), (regex))
ORVEK_ONIG_FORWARD(int, onig_search,
                   (OnigRegex regex, const OnigUChar* text, const OnigUChar* end, const OnigUChar* start,
                    const OnigUChar* range, OnigRegion* region, OnigOptionType option),
                   (regex, text, end, start, range, region, option))
ORVEK_ONIG_FORWARD(int, onig_search_with_param,
                   (OnigRegex regex, const OnigUChar* text, const OnigUChar* end, const OnigUChar* start,
                    const OnigUChar* range, OnigRegion* region, OnigOptionType option, OnigMatchParam* param),
                   (regex, text, end, start, range, region, option, param))
ORVEK_ONIG_FORWARD(int, onig_match_with_param,
                   (OnigRegex regex, const OnigUChar* text, const OnigUChar* end, const OnigUChar* at,
                    OnigRegion* region, OnigOptionType option, OnigMatchParam* param),
                   (regex, text, end, at, region, option, param))
ORVEK_ONIG_FORWARD(OnigRegion*, onig_region_new, (void), ())
ORVEK_ONIG_FORWARD(void, onig_region_free, (OnigRegion * region, int freeSelf), (region, freeSelf))
ORVEK_ONIG_FORWARD(OnigMatchParam*, onig_new_match_param, (void), ())
ORVEK_ONIG_FORWARD(void, onig_free_match_param, (OnigMatchParam * param), (param))
ORVEK_ONIG_FORWARD(int, onig_regset_new, (OnigRegSet * *set, int count, OnigRegex regexes[]), (set, count, regexes))
ORVEK_ONIG_FORWARD(int, onig_regset_add, (OnigRegSet * set, OnigRegex regex), (set, regex))
ORVEK_ONIG_FORWARD(int, onig_regset_replace, (OnigRegSet * set, int at, OnigRegex regex), (set, at, regex))
ORVEK_ONIG_FORWARD(void, onig_regset_free, (OnigRegSet * set), (set))
ORVEK_ONIG_FORWARD(int, onig_regset_number_of_regex, (OnigRegSet * set), (set))
ORVEK_ONIG_FORWARD(OnigRegion*, onig_regset_get_region, (OnigRegSet * set, int at), (set, at))
ORVEK_ONIG_FORWARD(int, onig_regset_search,
                   (OnigRegSet * set, const OnigUChar* text, const OnigUChar* end, const OnigUChar* start,
                    const OnigUChar* range, OnigRegSetLead lead, OnigOptionType option, int* matchAt),
                   (set, text, end, start, range, lead, option, matchAt))
ORVEK_ONIG_FORWARD(int, onig_regset_search_with_param,
                   (OnigRegSet * set, const OnigUChar* text, const OnigUChar* end, const OnigUChar* start,
                    const OnigUChar* range, OnigRegSetLead lead, OnigOptionType option, OnigMatchParam* params[],
                    int* matchAt),
                   (set, text, end, start, range, lead, option, params, matchAt))

namespace TolverDiffsHighlight {

OnigEncoding onigUtf8Encoding() {
  static OnigEncodingType* const encoding = onigSymbol<OnigEncodingType>("OnigEncodingUTF8");
  return encoding;
}

OnigSyntaxType* onigSyntaxOniguruma() {
  static OnigSyntaxType* const syntax = onigSymbol<OnigSyntaxType>("OnigSyntaxOniguruma");
  return syntax;
}

OnigSyntaxType* onigDefaultSyntax() {
  // The library's variable, read at each call as the macro reads it.
  static OnigSyntaxType** const syntax = onigSymbol<OnigSyntaxType*>("OnigDefaultSyntax");
  return *syntax;
}

int onigErrorCodeToString(OnigUChar* buffer, int code, const OnigErrorInfo* info) {
  static decltype(::onig_error_code_to_str)* const toString =
      onigSymbol<decltype(::onig_error_code_to_str)>("onig_error_code_to_str");
  return info ? toString(buffer, code, info) : toString(buffer, code);
}

}  // namespace TolverDiffsHighlight
