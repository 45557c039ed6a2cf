#include "pipewire_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "process.h"
#include "timing.h"

namespace velmora::test {
namespace {

// PipeWire's clock at the measured media's rate and no other, so that a
// stream at 44.1 kHz reaches a sink at 44.1 kHz sample for sample.
// The graph's cycle is held at 1024 frames, the cycle the player's stream
// sets by itself where nothing else plays (it asks for 40 ms, and the graph
// takes the power of two below that), so that the recorder may ask for less
// without shortening the player's cycle.
constexpr char kClockConfig[] = R"(context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
    default.clock.quantum = 1024
    default.clock.min-quantum = 1024
    default.clock.max-quantum = 1024
}
)";

// No Bluetooth in WirePlumber: its Bluetooth part loads the logind module,
// and where systemd-logind does not run (a container, a chroot) that module
// fails to start and WirePlumber quits, so nothing becomes the default sink.
constexpr char kNoBluetoothConfig[] = "bluez_monitor.enabled = false\n";

bool Pactl(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
           std::string* out = nullptr) {
  ProcessOptions options;
  options.argv = {"pactl"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = env;
  options.timeout = std::chrono::seconds(5);
  const auto result = RunProcess(options);
  if (out != nullptr) *out = result.out;
  return result.exit_status == 0;
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

PipeWireServer::PipeWireServer() {
  chmod(runtime_.path().c_str(), 0700);
  const auto config = runtime_.path() / "config" / "pipewire" / "pipewire.conf.d";
  std::filesystem::create_directories(config);
  runtime_.Write("config/pipewire/pipewire.conf.d/clock.conf", kClockConfig);
  std::filesystem::create_directories(runtime_.path() / "config" / "wireplumber" / "bluetooth.lua.d");
  runtime_.Write("config/wireplumber/bluetooth.lua.d/80-no-bluetooth.lua", kNoBluetoothConfig);
  const auto bus = runtime_.path() / "bus";
  bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()});
  if (!WaitUntil([&bus] { return std::filesystem::exists(bus); }, std::chrono::seconds(10))) {
    KillAndReap(bus_);
    throw std::runtime_error("dbus-daemon did not start");
  }
  try {
    Start();
  } catch (...) {
    Kill();
    KillAndReap(bus_);
    throw;
  }
}

PipeWireServer::~PipeWireServer() {
  Thaw();
  Kill();
  KillAndReap(bus_);
}

pid_t PipeWireServer::Spawn(const std::vector<std::string>& argv) const {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    setenv("HOME", runtime_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (runtime_.path() / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (runtime_.path() / "state").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime_.path() / "bus").string()).c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PULSE_SERVER");
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void PipeWireServer::Start() {
  const auto socket = runtime_.path() / "pulse" / "native";
  std::filesystem::remove(socket);
  std::filesystem::remove(runtime_.path() / "pipewire-0");
  std::filesystem::remove(runtime_.path() / "pipewire-0.lock");
  daemons_.push_back(Spawn({"pipewire"}));
  if (!WaitUntil([this] { return std::filesystem::exists(runtime_.path() / "pipewire-0"); },
                 std::chrono::seconds(10))) {
    throw std::runtime_error("pipewire did not start");
  }
  daemons_.push_back(Spawn({"wireplumber"}));
  daemons_.push_back(Spawn({"pipewire-pulse"}));
  const auto env = ClientEnv();
  if (!WaitUntil([&] { return std::filesystem::exists(socket) && Pactl(env, {"info"}); }, std::chrono::seconds(10))) {
    throw std::runtime_error("pipewire-pulse did not start");
  }
  // The sink, and WirePlumber's default: a stream that names no sink plays there.
  if (!Pactl(env, {"load-module", "module-null-sink", "sink_name=null"})) {
    throw std::runtime_error("pipewire-pulse did not load a null sink");
  }
  const bool ready = WaitUntil(
      [&] {
        std::string info;
        return Pactl(env, {"info"}, &info) && info.find("Default Sink: null\n") != std::string::npos;
      },
      std::chrono::seconds(10));
  if (!ready) throw std::runtime_error("WirePlumber did not take the null sink as the default");
}

void PipeWireServer::Kill() {
  for (auto pid = daemons_.rbegin(); pid != daemons_.rend(); ++pid) KillAndReap(*pid);
  daemons_.clear();
}

void PipeWireServer::Freeze() {
  for (auto pid = daemons_.rbegin(); pid != daemons_.rend(); ++pid) kill(*pid, SIGSTOP);
}

void PipeWireServer::Thaw() {
  for (const pid_t pid : daemons_) kill(pid, SIGCONT);
}

std::map<std::string, std::string> PipeWireServer::ClientEnv() const {
  return {{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"HOME", runtime_.path().string()}};
}

}  // namespace velmora::test
