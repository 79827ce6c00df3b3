// zivra serve's JSON API end to end: the server in this process over simulated dongles,
// driven by an HTTP client as the page drives it. The sim is touched only from the
// server's device thread (Server::on_device), as the libraries are.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "codara/codara.h"
#include "serve.h"
#include "sim/model_bl3.h"
#include "sim/model_gen4.h"
#include "sim/zivra_sim.h"
#include "zivra/logging.h"
#include "zivra/translate.h"

namespace {

using nlohmann::json;
namespace zs = zivra_sim;
using zivra_cli::Server;
using zivra_cli::ServeOptions;

constexpr const char *kToken = "0123456789abcdef0123456789abcdef";

std::vector<uint16_t> nec(uint32_t scancode) {
  ir_packet p{};
  EXPECT_EQ(ir_encode(RC_PROTO_NEC, scancode, &p), 0);
  return std::vector<uint16_t>(p.buf, p.buf + (p.len % 2 ? p.len : p.len - 1));
}

// A dongle with a remote pointed at it: while the host only listens, the next queued
// button is pressed every few reads.
class Remote : public zs::Gen4Model {
 public:
  std::vector<std::vector<uint16_t>> buttons;
  void on_command(zs::Device &d, const zs::Command &c) override {
    idle_ = 0;
    Gen4Model::on_command(d, c);
  }
  void on_poll(zs::Device &d) override {
    if (++idle_ >= 6 && !buttons.empty() && d.pending_input() == 0) {
      press_edges(buttons.front());
      buttons.erase(buttons.begin());
      idle_ = 0;
    }
    Gen4Model::on_poll(d);
  }

 private:
  int idle_ = 0;
};

struct Call {
  int status = 0;
  json body;
  std::string raw;
};

class ServeApi : public ::testing::Test {
 protected:
  void SetUp() override {
    set_loglevel(0);
    zs::reset();
    model_ = std::make_shared<Remote>();
    model_->set_version(4, 9, 0);
    zs::plug(zs::gen4_app_identity(), model_);
    ServeOptions o;
    o.port = 0;
    o.token = kToken;
    o.max_firmware = 16 * 1024;
    server_ = std::make_unique<Server>(o);
    ASSERT_FALSE(server_->start());
    ASSERT_TRUE(wait_for([&] { return state().value("connected", false); }));
  }
  void TearDown() override {
    server_->stop();
    zs::reset();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Headers auth(httplib::Headers h = {}) const {
    h.emplace("Authorization", std::string("Bearer ") + kToken);
    return h;
  }
  static Call result(const httplib::Result &r) {
    Call c;
    if (!r) return c;
    c.status = r->status;
    c.raw = r->body;
    c.body = json::parse(r->body, nullptr, false);
    return c;
  }
  Call get(const std::string &path) { return result(client().Get(path.c_str(), auth())); }
  Call post(const std::string &path, const std::string &body, const char *type = "application/json") {
    return result(client().Post(path.c_str(), auth(), body, type));
  }
  json state() { return get("/api/state").body; }
  std::vector<std::string> keys() {
    std::vector<std::string> k;
    json s = state();
    for (const json &b : s["buttons"]) k.push_back(b["key"]);
    return k;
  }
  size_t writes() {
    size_t n = 0;
    server_->on_device([&] { n = zs::trace_of(zs::TraceEntry::HidWrite).size(); });
    return n;
  }
  // Real time: the server's own threads move on their own.
  static bool wait_for(const std::function<bool()> &ok, int ms = 5000) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); std::chrono::steady_clock::now() < end;) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The remote's button labelled with `key` (device thread only: the libraries are
  // not thread-safe).
  static std::vector<uint16_t> button(const std::string &key) {
    record_t r{};
    EXPECT_EQ(key.size() == 1 ? translate_v2(key[0], &r) : translate_word_v2(key.c_str(), &r), 1);
    return nec(((0x50u + r.report_id) << 16) | r.modifier << 8 | r.key);
  }
  // Presses that button once the host has polled the record state `polls` times.
  void press_for(const std::string &key, int polls = 2) {
    server_->on_device([&] {
      std::vector<uint16_t> e = button(key);
      model_->press_after_polls(polls, ir_hash(e.data(), e.size(), 2400));
    });
  }
  void record(const std::string &key) {
    press_for(key);
    Call c = post("/api/record", json{{"key", key}}.dump());
    ASSERT_EQ(c.status, 200) << c.raw;
  }

  std::shared_ptr<Remote> model_;
  std::unique_ptr<Server> server_;
};

TEST_F(ServeApi, RecordListDeleteFormat) {
  record("vol_up");
  record("a");
  EXPECT_EQ(keys(), (std::vector<std::string>{"vol_up", "a"}));
  json s = state();
  EXPECT_EQ(s["info"]["keys_recorded"], 2);
  EXPECT_EQ(s["last"]["op"], "record");
  // The key table the page offers holds the media keys.
  std::string groups = s["keys"].dump();
  EXPECT_NE(groups.find("play/pause"), std::string::npos);

  Call del = post("/api/delete", R"({"key":"vol_up"})");
  EXPECT_EQ(del.status, 200) << del.raw;
  EXPECT_EQ(keys(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(post("/api/delete", R"({"index":0})").status, 200);
  EXPECT_TRUE(keys().empty());
  record("b");
  Call fmt = post("/api/format", R"({"confirm":true})");
  EXPECT_EQ(fmt.status, 200);
  EXPECT_EQ(fmt.body["erased"], 1);
  EXPECT_TRUE(keys().empty());
}

TEST_F(ServeApi, BackupFormatRestore) {
  record("mute");
  record("F5");
  auto r = client().Get("/api/backup", auth());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  std::string backup = r->body;
  ASSERT_EQ(post("/api/format", R"({"confirm":true})").status, 200);
  ASSERT_TRUE(keys().empty());
  Call c = post("/api/restore", backup, "application/octet-stream");
  EXPECT_EQ(c.status, 200) << c.raw;
  EXPECT_EQ(keys(), (std::vector<std::string>{"mute", "F5"}));
}

TEST_F(ServeApi, SettingsChange) {
  Call c = post("/api/settings", R"({"name":"wake-high","value":2})");
  EXPECT_EQ(c.status, 200) << c.raw;
  json value, all = state()["settings"];
  for (const json &s : all)
    if (s["name"] == "wake-high") value = s["value"];
  EXPECT_EQ(value, 2);
}

// Bad input: a 4xx with a message, and not one report written to the dongle.
TEST_F(ServeApi, BadInputIsRefusedBeforeTheDongle) {
  struct Case {
    const char *path, *body;
    int status;
    const char *says;
  };
  const std::string big_config(64 * 1024 + 1, 'x'), big_image(16 * 1024 + 1, 'x');
  const Case cases[] = {
      {"/api/record", "not json", 400, "not a JSON object"},
      {"/api/record", R"({"key":"no_such_key"})", 400, "unknown key name"},
      {"/api/record", R"({})", 400, "needs a key"},
      {"/api/record", R"({"key":"a","wait":0})", 400, "1 to 100"},
      {"/api/record", R"({"key":"a","wait":"10"})", 400, "whole seconds"},
      {"/api/record", R"({"key":"a","mode":"sideways"})", 400, "mode must be"},
      {"/api/record", R"({"key":"a","mode":"macro"})", 400, "further keys"},
      {"/api/record", R"({"key":"a","mode":"macro","more":["b","bogus"]})", 400, "unknown key name 'bogus'"},
      {"/api/delete", R"({})", 400, "needs a key"},
      {"/api/delete", R"({"index":-1})", 400, "index"},
      {"/api/delete", R"({"next":"yes"})", 400, "wrong type"},
      {"/api/settings", R"({"name":"wake-high","value":256})", 400, "out of range"},
      {"/api/settings", R"({"name":"wake-high","value":-1})", 400, "out of range"},
      {"/api/settings", R"({"name":"wake-high","value":1.5})", 400, "whole-number"},
      {"/api/settings", R"({"name":"sensitivity","value":1})", 501, "not supported by this dongle"},
      {"/api/settings", R"({"name":"loudness","value":1})", 400, "unknown setting"},
      {"/api/format", R"({})", 400, "confirm"},
      {"/api/live", R"({"on":"yes"})", 400, "on: true or false"},
      {"/api/restore", "", 400, "no configuration file"},
      {"/api/restore", "this is no configuration", 422, "not a usable configuration file"},
      {"/api/restore", big_config.c_str(), 413, "at most 64 KiB"},
      {"/api/upgrade", "", 400, "no firmware image"},
      {"/api/upgrade", "not an image at all, far too short", 422, "not a firmware image"},
      {"/api/upgrade", big_image.c_str(), 413, "at most 16 KiB"},
      {"/api/firmware/check", "\x01\x02", 422, "not a firmware image"},
  };
  size_t before = writes();
  for (const Case &k : cases) {
    Call c = post(k.path, k.body);
    std::string what = std::string(k.path) + " " + std::string(k.body).substr(0, 60);
    EXPECT_EQ(c.status, k.status) << what << "\n" << c.raw;
    std::string msg = c.body.is_object() && c.body.contains("error") ? c.body["error"].value("message", "") : "";
    EXPECT_NE(msg.find(k.says), std::string::npos) << what << ": " << c.raw;
  }
  EXPECT_EQ(writes(), before);
  EXPECT_EQ(get("/api/nothing-here").status, 404);
}

// Nothing answers without the token, for a rebound host name or from another page.
TEST_F(ServeApi, TokenHostAndOriginRequired) {
  struct Case {
    const char *what;
    httplib::Headers headers;
    std::string path;
    int status;
  };
  const std::string port = std::to_string(server_->port());
  const Case cases[] = {
      {"no token", {}, "/api/state", 403},
      {"wrong token", {{"Authorization", "Bearer 0123456789abcdef0123456789abcdee"}}, "/api/state", 403},
      {"short token", {{"Authorization", "Bearer 0123"}}, "/api/state", 403},
      {"no token, the page", {}, "/", 403},
      {"rebound host", auth({{"Host", "evil.example:" + port}}), "/api/state", 403},
      {"rebound look-alike", auth({{"Host", "127.0.0.1.evil.example:" + port}}), "/api/state", 403},
      {"an address written out (a tunnel)", auth({{"Host", "192.168.1.5:" + port}}), "/api/state", 200},
      {"another page", auth({{"Origin", "http://evil.example"}}), "/api/state", 403},
      {"another local port", auth({{"Origin", "http://127.0.0.1:1"}}), "/api/state", 403},
      {"this page", auth({{"Origin", "http://127.0.0.1:" + port}}), "/api/state", 200},
      {"cookie", {{"Cookie", std::string("x=1; zivra_token=") + kToken}}, "/api/state", 200},
      {"localhost", auth({{"Host", "localhost:" + port}}), "/api/state", 200},
  };
  for (const Case &k : cases) {
    auto r = client().Get(k.path.c_str(), k.headers);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
  }
  // Mutations need the token too, and send nothing without it.
  size_t before = writes();
  auto r = client().Post("/api/format", R"({"confirm":true})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(writes(), before);
  // The link's token becomes a session cookie and leaves the address bar.
  auto link = client().Get((std::string("/?token=") + kToken).c_str());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->status, 303);
  EXPECT_EQ(link->get_header_value("Location"), "/");
  EXPECT_NE(link->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
  EXPECT_EQ(client().Get("/?token=wrong")->status, 403);
}

// A second server on a port in use fails to start instead of sharing it.
TEST_F(ServeApi, PortInUseIsNotShared) {
  ServeOptions o;
  o.port = server_->port();
  o.token = kToken;
  Server second(o);
  EXPECT_TRUE(second.start());
}

// 50 reads while a recording waits for its button: all answered from the last state,
// a second operation refused with 409, and the recording still succeeds.
TEST_F(ServeApi, ReadsAnsweredWhileRecording) {
  server_->on_device([] { zs::set_realtime(true); });
  // About a second of real waiting (the library polls every 100 ms).
  press_for("q", 10);
  Call rec;
  std::thread recording([&] { rec = post("/api/record", R"({"key":"q"})"); });
  ASSERT_TRUE(wait_for([&] { return state()["busy"].is_string(); }));
  Call second = post("/api/format", R"({"confirm":true})");
  EXPECT_EQ(second.status, 409);
  EXPECT_NE(second.raw.find("busy recording 'q'"), std::string::npos) << second.raw;
  std::atomic<int> answered{0}, busy_seen{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 50; ++i)
    readers.emplace_back([&] {
      Call c = get("/api/state");
      if (c.status == 200) ++answered;
      if (c.status == 200 && c.body["busy"].is_string()) ++busy_seen;
    });
  for (auto &t : readers) t.join();
  recording.join();
  EXPECT_EQ(answered, 50);
  EXPECT_GT(busy_seen, 0);
  EXPECT_EQ(rec.status, 200) << rec.raw;
  EXPECT_EQ(keys(), std::vector<std::string>{"q"});
}

// The dongle pulled out: noticed within a second or so, operations refused at once
// with a clear error; plugged back in: noticed again.
TEST_F(ServeApi, PulledOutAndPluggedBackIn) {
  server_->on_device([] { zs::devices().front()->unplug(); });
  ASSERT_TRUE(wait_for([&] { return !state().value("connected", true); }, 2000));
  Call c = post("/api/record", R"({"key":"a"})");
  EXPECT_EQ(c.status, 503);
  EXPECT_NE(c.raw.find("no dongle"), std::string::npos) << c.raw;
  EXPECT_EQ(client().Get("/api/backup", auth())->status, 503);
  server_->on_device([&] { zs::plug(zs::gen4_app_identity(), model_); });
  EXPECT_TRUE(wait_for([&] { return state().value("connected", false); }, 2000));
}

// Server-sent events, read as the page reads them, until `done` says stop.
struct EventReader {
  std::vector<std::pair<std::string, json>> events;
  std::mutex mu;
  std::atomic<bool> stop{false};
  std::thread t;
  EventReader(int port, const std::function<bool(const std::string &, const json &)> &done) {
    t = std::thread([this, port, done] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(20, 0);
      std::string buf;
      c.Get("/api/events", {{"Authorization", std::string("Bearer ") + kToken}}, [&](const char *d, size_t n) {
        buf.append(d, n);
        for (size_t end; (end = buf.find("\n\n")) != std::string::npos;) {
          std::string frame = buf.substr(0, end);
          buf.erase(0, end + 2);
          if (frame.rfind("event: ", 0) != 0) continue;
          std::string type = frame.substr(7, frame.find('\n') - 7);
          json data = json::parse(frame.substr(frame.find("data: ") + 6), nullptr, false);
          std::lock_guard<std::mutex> lk(mu);
          events.emplace_back(type, data);
          if (done(type, data)) stop = true;
        }
        return !stop;
      });
    });
  }
  // Waits until `done` said stop (or the stream broke off); the events seen.
  std::vector<std::pair<std::string, json>> finish() {
    if (t.joinable()) t.join();
    return events;
  }
  size_t seen() {
    std::lock_guard<std::mutex> lk(mu);
    return events.size();
  }
  ~EventReader() {
    stop = true;
    finish();
  }
};

TEST_F(ServeApi, LiveSignalsStreamWithTheirKeys) {
  record("play/pause");
  // Real time: a listening dongle's reads then wait as on hardware instead of spinning.
  server_->on_device([&] {
    zs::set_realtime(true);
    model_->buttons = {nec(0x510004), button("play/pause")};
  });
  std::atomic<int> signals{0};
  EventReader reader(server_->port(), [&](const std::string &type, const json &) { return type == "signal" && ++signals == 2; });
  ASSERT_TRUE(wait_for([&] { return reader.seen() > 0; }));
  ASSERT_EQ(post("/api/live", R"({"on":true})").status, 200);
  bool both = wait_for([&] { return signals >= 2; }, 10000);
  if (!both) server_->stop();  // ends the event stream
  std::vector<json> got;
  for (auto &[type, data] : reader.finish())
    if (type == "signal") got.push_back(data);
  ASSERT_TRUE(both);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["protocol"], "NEC");
  EXPECT_EQ(got[0]["scancode"], 0x510004);
  EXPECT_TRUE(got[0]["key"].is_null());
  EXPECT_EQ(got[1]["key"], "play/pause");
  EXPECT_FALSE(got[1]["edges"].empty());
  // Each comes with its picture.
  EXPECT_NE(got[1].value("svg", "").find("<svg"), std::string::npos);
  // Listening gives way to an operation and resumes after it.
  record("stop");
  EXPECT_TRUE(state()["live"]);
  EXPECT_EQ(post("/api/live", R"({"on":false})").status, 200);
}

TEST_F(ServeApi, UpgradeOnABootloaderReportsProgress) {
  server_->on_device([&] {
    zs::devices().front()->unplug();
    auto bl = std::make_shared<zs::Bl3Model>(3);
    zs::plug(zs::gen4_bootloader_identity(), bl);
  });
  ASSERT_TRUE(wait_for([&] { return state().value("connected", false) && state()["info"]["state"] == "bootloader"; }, 3000));
  std::vector<uint8_t> img = zs::make_fw_image(zs::ImageFields{});
  std::string bytes(img.begin(), img.end());
  Call check = post("/api/firmware/check", bytes, "application/octet-stream");
  EXPECT_EQ(check.status, 200) << check.raw;
  int top = -1;
  std::vector<std::string> stages;
  EventReader reader(server_->port(), [&](const std::string &type, const json &d) {
    if (type == "progress" && d.contains("percent")) top = std::max(top, d["percent"].get<int>());
    if (type == "progress" && d.contains("stage")) stages.push_back(d["stage"]);
    return type == "done";
  });
  ASSERT_TRUE(wait_for([&] { return reader.seen() > 0; }));
  Call up = post("/api/upgrade", bytes, "application/octet-stream");
  EXPECT_EQ(up.status, 200) << up.raw;
  EXPECT_EQ(up.body["to"], "4.10.0");
  if (!wait_for([&] { return reader.stop.load(); })) server_->stop();
  reader.finish();
  EXPECT_EQ(top, 100);
  // The library's own status lines come along, without their "[DEVICE]" tag.
  std::string all;
  for (const std::string &st : stages) all += st + "\n";
  EXPECT_NE(all.find("Waiting"), std::string::npos) << all;
  EXPECT_EQ(all.find("[DEVICE]"), std::string::npos) << all;
  EXPECT_EQ(state()["info"]["state"], "application");
}

}  // namespace
