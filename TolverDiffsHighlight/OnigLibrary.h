#pragma once

// Oniguruma is opened with the first regular expression instead of being linked (OnigLibrary.cpp): its functions are
// called as <oniguruma.h> declares them, and reach the system's library through forwarders of the same names. What
// cannot be forwarded so (its data objects, and its one function with a variable argument list) is reached through
// the functions below.

#include <oniguruma.h>

namespace TolverDiffsHighlight {

// ONIG_ENCODING_UTF8, ONIG_SYNTAX_ONIGURUMA and ONIG_SYNTAX_DEFAULT of the library.
OnigEncoding onigUtf8Encoding();
OnigSyntaxType* onigSyntaxOniguruma();
OnigSyntaxType* onigDefaultSyntax();
// onig_error_code_to_str, with the error's details when `info` is given.
int onigErrorCodeToString(OnigUChar* buffer, int code, const OnigErrorInfo* info);

}  // namespace TolverDiffsHighlight
