#include "TestSupport/PrivateSoundServer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

bool answers(const std::string& server) {
  // A short-lived pulsesrc that reaches the server is proof it listens; pactl may be missing.
  const std::string probe = "pulsesrc server=" + server + " device=speaker.monitor num-buffers=1 ! fakesink";
  GstElement* pipeline = gst_parse_launch(probe.c_str(), nullptr);
  if (!pipeline) return false;
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

// Records from the monitor with a second of buffer: on a busy machine the recorder may be held up for a moment, and
// what it could not take in time would be missing from what the speaker is heard to have played.
class MonitorRecorder final : public SoundRecorder {
 public:
  MonitorRecorder(const std::string& server, const std::string& sink) {
    const std::string description = "pulsesrc server=" + server + " device=" + sink +
                                    ".monitor buffer-time=1000000 latency-time=10000 ! audioconvert ! "
                                    "audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=1 ! "
                                    "appsink name=out sync=false emit-signals=true";
    pipeline_ = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline_) return;
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    g_signal_connect(out, "new-sample", G_CALLBACK(+[](GstAppSink* sink, gpointer data) -> GstFlowReturn {
                       auto* self = static_cast<MonitorRecorder*>(data);
                       GstSample* sample = gst_app_sink_pull_sample(sink);
                       if (!sample) return GST_FLOW_OK;
                       GstMapInfo map;
                       GstBuffer* buffer = gst_sample_get_buffer(sample);
                       if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                         const auto* f = reinterpret_cast<const float*>(map.data);
                         std::lock_guard guard(self->lock_);
                         if (self->samples_.empty() && GST_BUFFER_PTS_IS_VALID(buffer)) {
                           // The pipeline runs on the monotonic system clock: base time plus the sample's running
                           // time is when the monitor had it, which is when the sink played it.
                           const GstClockTime at = gst_element_get_base_time(self->pipeline_) + GST_BUFFER_PTS(buffer);
                           self->firstUs_ = static_cast<std::int64_t>(at / 1000);
                         }
                         self->samples_.insert(self->samples_.end(), f, f + map.size / sizeof(float));
                         gst_buffer_unmap(buffer, &map);
                       }
                       gst_sample_unref(sample);
                       return GST_FLOW_OK;
                     }),
                     this);
    gst_object_unref(out);
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock);
    gst_object_unref(clock);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    gst_element_get_state(pipeline_, nullptr, nullptr, 5 * GST_SECOND);
  }
  ~MonitorRecorder() override {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  std::vector<float> samples() const override {
    std::lock_guard guard(lock_);
    return samples_;
  }
  std::size_t sampleCount() const override {
    std::lock_guard guard(lock_);
    return samples_.size();
  }
  std::int64_t firstSampleUs() const override {
    std::lock_guard guard(lock_);
    return firstUs_;
  }

 private:
  GstElement* pipeline_ = nullptr;
  mutable std::mutex lock_;
  std::vector<float> samples_;
  std::int64_t firstUs_ = 0;
};

}  // namespace

PrivatePulseAudio::PrivatePulseAudio(const std::string& extraScript) {
  gst_init(nullptr, nullptr);
  const std::string script = dir_.path() + "/default.pa";
  std::ofstream(script) << "load-module module-native-protocol-unix socket=" << dir_.path()
                        << "/native auth-anonymous=1\n"
                        << "load-module module-null-sink sink_name=speaker rate=48000 channels=1\n"
                        << "set-default-sink speaker\n"
                        << extraScript << "\n";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, also when it crashes
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    const std::string log = dir_.path() + "/pulseaudio.log";
    if (FILE* f = std::freopen(log.c_str(), "w", stderr)) (void)f;
    ::execlp("pulseaudio", "pulseaudio", "-n", "-F", script.c_str(), "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disable-shm=yes", "--realtime=no", "--high-priority=no",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ <= 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    if (::access((dir_.path() + "/native").c_str(), F_OK) == 0 && answers(server())) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PrivatePulseAudio::~PrivatePulseAudio() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::unique_ptr<SoundRecorder> PrivatePulseAudio::record(const std::string& sink) const {
  return std::make_unique<MonitorRecorder>(server(), sink);
}

void PrivatePulseAudio::pause() const {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}
void PrivatePulseAudio::resume() const {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

namespace {

// Starts `program` with the private folder as its runtime, configuration, state and home folder, its output in
// <folder>/<program>.log; gone with the test, also when it crashes.
pid_t startIn(const std::string& folder, const std::vector<std::string>& command) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  ::setenv("PIPEWIRE_RUNTIME_DIR", folder.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  // The session bus of the folder's own (the session manager needs one), never the desktop's.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/bus").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("PIPEWIRE_REMOTE");
  ::unsetenv("PULSE_SERVER");
  const std::string log = folder + "/" + command.front() + ".log";
  if (FILE* f = std::freopen(log.c_str(), "w", stderr)) (void)f;
  if (FILE* f = std::freopen(log.c_str(), "a", stdout)) (void)f;
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

PrivatePipeWire::PrivatePipeWire() {
  gst_init(nullptr, nullptr);
  const std::string folder = dir_.path();
  // The clocked null sink, made by the daemon itself; the session manager makes it the default, the only sink.
  std::filesystem::create_directories(folder + "/config/pipewire/pipewire.conf.d");
  std::ofstream(folder + "/config/pipewire/pipewire.conf.d/speaker.conf")
      << "context.objects = [\n"
         "  { factory = adapter\n"
         "    args = { factory.name = support.null-audio-sink node.name = \"speaker\" node.description = \"speaker\"\n"
         "             media.class = \"Audio/Sink\" audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ]\n"
         "             monitor.channel-volumes = true object.linger = true } }\n"
         "]\n";
  // A desktop's sound server runs its graph with realtime priority; this one cannot get it, so on a busy machine its
  // graph gets room instead: cycles of at least 1024 frames (21 ms), however little latency a client asks for.
  std::ofstream(folder + "/config/pipewire/pipewire.conf.d/room.conf")
      << "context.properties = { default.clock.min-quantum = 1024 }\n";
  std::filesystem::create_directories(folder + "/config/pipewire/pipewire-pulse.conf.d");
  std::ofstream(folder + "/config/pipewire/pipewire-pulse.conf.d/room.conf")
      << "pulse.properties = { pulse.min.req = 1024/48000 pulse.min.frag = 1024/48000 pulse.min.quantum = 1024/48000 }\n";
  pids_.push_back(startIn(folder, {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + folder + "/bus"}));
  pids_.push_back(startIn(folder, {"pipewire"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto alive = [&] {
    for (pid_t& pid : pids_) {
      int status = 0;
      if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
    }
    return true;
  };
  auto present = [&](const char* name) { return ::access((folder + "/" + name).c_str(), F_OK) == 0; };
  while (std::chrono::steady_clock::now() < until && alive() && !(present("pipewire-0") && present("bus"))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!present("pipewire-0") || !present("bus")) return;
  pids_.push_back(startIn(folder, {"wireplumber"}));
  pids_.push_back(startIn(folder, {"pipewire-pulse"}));
  while (std::chrono::steady_clock::now() < until && alive()) {
    if (::access((folder + "/pulse/native").c_str(), F_OK) == 0 && answers(server())) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PrivatePipeWire::~PrivatePipeWire() {
  // The services first, then the daemon they talk to.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    if (*it <= 0) continue;
    ::kill(*it, SIGTERM);
    ::waitpid(*it, nullptr, 0);
  }
}

std::unique_ptr<SoundRecorder> PrivatePipeWire::record(const std::string& sink) const {
  return std::make_unique<MonitorRecorder>(server(), sink);
}

}  // namespace testsupport
