#pragma once

// Why a load of git data from a VM's agent failed, as the diff viewer and the git graph show it. Inside the catch
// block:
//
//   } catch (const std::exception&) {
//     platform::rethrowIfCancelled();
//     failure = gitFailureReason("file diff");
//   }
//
// gives the error's own text when it is a sentence for people (a refused request, a lost connection), else "The
// agent's reply could not be read." (a reply the app could not decode, or a text that is no sentence: a body, markup).
// What the error said goes to the log with `where`, never to the window.

#include <string>
#include <string_view>

namespace orvek {

std::string gitFailureReason(std::string_view where);

}  // namespace orvek
