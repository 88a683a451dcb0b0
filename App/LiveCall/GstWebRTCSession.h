#pragma once

// webrtcbin driven by signal and property only: the session-description value it passes around, its text form and
// promises whose replies arrive on webrtcbin's threads. Shared by the stack and the tests' answering peer.

#include <gst/gst.h>

#include <functional>
#include <optional>
#include <string>

namespace orvek::gstwebrtc {

// SDP text of a session description boxed value (as found in promise replies and the description properties).
std::optional<std::string> sdpText(const GValue* boxed);
// The SDP text of a webrtcbin property ("local-description", "remote-description"); nothing when unset.
std::optional<std::string> descriptionProperty(GstElement* webrtc, const char* property);
// Runs `signal` ("set-local-description" or "set-remote-description") with a description of `type`
// ("offer" or "answer") made from `sdp`. False when the text does not parse.
bool setDescription(GstElement* webrtc, const char* signal, const char* type, const std::string& sdp,
                    GstPromise* promise);
// A promise whose reply (possibly null) goes to `done` once, on the thread that answers it; `answered` is false when
// the promise was interrupted, expired or dropped without a reply. The caller unrefs it after handing it over.
GstPromise* promise(std::function<void(const GstStructure* reply, bool answered)> done);
// The linear level (0 to 1) of the loudest channel of a "level" element message.
double linearLevel(const GstStructure* levelMessage);
// The message of an "error" field of a reply, if any.
std::optional<std::string> replyError(const GstStructure* reply);
// Keeps webrtcbin's ICE agent from asking the local network's router to forward the call's ports (UPnP), which
// libnice does by default: each agent would run a discovery thread of its own, a web server on every address of the
// machine and the router's forwarding of its ports from the internet, none of which a call to its peer needs (and
// whose interface scans, many calls at once, hold up every other socket of the machine). Call before the element
// leaves the NULL state.
void withoutPortMapping(GstElement* webrtc);

}  // namespace orvek::gstwebrtc
