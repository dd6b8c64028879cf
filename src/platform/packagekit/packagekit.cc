#include "platform/packagekit/packagekit.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quendle::packagekit {
namespace {

constexpr char kService[] = "org.freedesktop.PackageKit";
constexpr char kPath[] = "/org/freedesktop/PackageKit";
constexpr char kTransaction[] = "org.freedesktop.PackageKit.Transaction";
// How long the loop sleeps between looks at a cancel request.
constexpr std::uint64_t kWaitMicroseconds = 50 * 1000;

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const {
    sd_bus_message_unref(message);
  }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd_bus_error that frees itself.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
  std::string text(int r) const {
    if (error.message != nullptr) return error.message;
    if (error.name != nullptr) return error.name;
    return std::strerror(-r);
  }
  // The daemon is not there (and could not be activated).
  bool missingService() const {
    return sd_bus_error_has_name(&error,
                                 "org.freedesktop.DBus.Error.ServiceUnknown") ||
           sd_bus_error_has_name(&error,
                                 "org.freedesktop.DBus.Error.NameHasNoOwner");
  }
};

// What the signal handlers fill in while a transaction runs.
struct Transaction {
  std::string sender;  // PackageKit's unique name when it made the transaction
  Result result;
  Progress progress;
  bool finished = false;
  bool lost = false;
  const std::function<void(const Progress&)>* onProgress = nullptr;
};

// The transaction a signal is for, when PackageKit itself sent it. The
// matches already name the sender; a message that comes another way (sent
// to us directly, say) is checked here again.
Transaction* Of(sd_bus_message* m, void* userdata) {
  auto* transaction = static_cast<Transaction*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  if (sender == nullptr || transaction->sender != sender) return nullptr;
  return transaction;
}

int OnPackage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Transaction* transaction = Of(m, userdata);
  std::uint32_t info = 0;
  const char* id = nullptr;
  const char* summary = nullptr;
  if (transaction == nullptr ||
      sd_bus_message_read(m, "uss", &info, &id, &summary) < 0) {
    return 0;
  }
  transaction->result.packages.push_back(
      {static_cast<Info>(info & 0xffff), info >> 16, id, summary});
  return 0;
}

int OnErrorCode(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Transaction* transaction = Of(m, userdata);
  std::uint32_t code = 0;
  const char* details = nullptr;
  if (transaction == nullptr ||
      sd_bus_message_read(m, "us", &code, &details) < 0) {
    return 0;
  }
  transaction->result.errors.push_back({code, details});
  return 0;
}

int OnFinished(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Transaction* transaction = Of(m, userdata);
  if (transaction == nullptr) return 0;
  std::uint32_t exit = 0;
  std::uint32_t runtime = 0;
  if (sd_bus_message_read(m, "uu", &exit, &runtime) >= 0) {
    transaction->result.exit = static_cast<Exit>(exit);
    transaction->result.runtimeMs = runtime;
  }
  transaction->finished = true;
  return 0;
}

// Reads one {sv} entry's key; the caller reads or skips the value.
int EnterEntry(sd_bus_message* m, const char** key) {
  const int r = sd_bus_message_enter_container(m, 'e', "sv");
  if (r <= 0) return r;
  return sd_bus_message_read(m, "s", key);
}

template <typename T>
bool ReadVariant(sd_bus_message* m, const char* type, T* value) {
  if (sd_bus_message_enter_container(m, 'v', type) < 0) return false;
  if (sd_bus_message_read(m, type, value) < 0) return false;
  return sd_bus_message_exit_container(m) >= 0;
}

int OnPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Transaction* transaction = Of(m, userdata);
  const char* interface = nullptr;
  if (transaction == nullptr || sd_bus_message_read(m, "s", &interface) < 0 ||
      std::strcmp(interface, kTransaction) != 0) {
    return 0;
  }
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  Progress& progress = transaction->progress;
  bool changed = false;
  const char* key = nullptr;
  while (EnterEntry(m, &key) > 0) {
    bool read = true;
    if (std::strcmp(key, "Status") == 0) {
      std::uint32_t status = 0;
      read = ReadVariant(m, "u", &status);
      if (read) progress.status = static_cast<Status>(status);
      changed = true;
    } else if (std::strcmp(key, "Percentage") == 0) {
      read = ReadVariant(m, "u", &progress.percentage);
      changed = true;
    } else if (std::strcmp(key, "AllowCancel") == 0) {
      int allow = 0;
      read = ReadVariant(m, "b", &allow);
      progress.allowCancel = allow != 0;
      changed = true;
    } else if (std::strcmp(key, "DownloadSizeRemaining") == 0) {
      std::uint64_t remaining = 0;
      read = ReadVariant(m, "t", &remaining);
      if (read) {
        progress.downloadSizeRemaining = remaining;
        if (!progress.downloadSizeTotal && remaining > 0) {
          progress.downloadSizeTotal = remaining;
        }
      }
      changed = true;
    } else {
      read = sd_bus_message_skip(m, "v") >= 0;
    }
    if (!read || sd_bus_message_exit_container(m) < 0) return 0;
  }
  if (changed && transaction->onProgress != nullptr &&
      *transaction->onProgress) {
    (*transaction->onProgress)(progress);
  }
  return 0;
}

// The bus itself says who owns PackageKit's name; the transaction is lost
// once that is no longer the process that made it.
int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* transaction = static_cast<Transaction*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
      sd_bus_message_read(m, "sss", &name, &before, &after) < 0) {
    return 0;
  }
  if (std::strcmp(name, kService) == 0 && transaction->sender != after) {
    transaction->lost = true;
  }
  return 0;
}

// Appends a string array from a vector.
int AppendStrings(sd_bus_message* m, const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts) {
    pointers.push_back(const_cast<char*>(text.c_str()));
  }
  pointers.push_back(nullptr);
  return sd_bus_message_append_strv(m, pointers.data());
}

// The method and its arguments for one call.
int AppendCall(sd_bus_message* m, const Call& call) {
  struct Visitor {
    sd_bus_message* m;
    int operator()(const RefreshCache& c) const {
      return sd_bus_message_append(m, "b", static_cast<int>(c.force));
    }
    int operator()(const Resolve& c) const {
      const int r = sd_bus_message_append(m, "t", c.filter);
      return r < 0 ? r : AppendStrings(m, c.names);
    }
    int operator()(const GetUpdates& c) const {
      return sd_bus_message_append(m, "t", c.filter);
    }
    int operator()(const UpdatePackages& c) const {
      const int r = sd_bus_message_append(m, "t", c.flags);
      return r < 0 ? r : AppendStrings(m, c.ids);
    }
    int operator()(const InstallPackages& c) const {
      const int r = sd_bus_message_append(m, "t", c.flags);
      return r < 0 ? r : AppendStrings(m, c.ids);
    }
  };
  return std::visit(Visitor{m}, call);
}

const char* MethodOf(const Call& call) {
  static constexpr const char* kMethods[] = {"RefreshCache", "Resolve",
                                             "GetUpdates", "UpdatePackages",
                                             "InstallPackages"};
  return kMethods[call.index()];
}

class BusClient final : public Client {
 public:
  explicit BusClient(Bus bus) : bus_(std::move(bus)) {}

  std::expected<Result, Failure> run(
      const Call& call, const std::function<void(const Progress&)>& onProgress,
      Control* control, const Deadline& deadline) override {
    sd_bus* bus = bus_.get();
    Transaction transaction;
    transaction.onProgress = &onProgress;

    BusError error;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, kService, kPath, kService,
                               "CreateTransaction", &error.error, &raw, "");
    Message reply(raw);
    if (r < 0) {
      const Failure::Kind kind = error.missingService()
                                     ? Failure::Kind::unavailable
                                     : Failure::Kind::refused;
      return std::unexpected(Failure{
          kind, "PackageKit did not create a transaction: " + error.text(r)});
    }
    const char* path_text = nullptr;
    // The bus, not the sender, fills in who sent a reply: this is the
    // process that owned PackageKit's name when it answered.
    const char* sender = sd_bus_message_get_sender(reply.get());
    if (sd_bus_message_read(reply.get(), "o", &path_text) < 0 ||
        sender == nullptr) {
      return std::unexpected(Failure{Failure::Kind::refused,
                                     "PackageKit's transaction has no path"});
    }
    const std::string path = path_text;
    transaction.sender = sender;
    service_ = sender;

    // Every signal is matched before the call that starts the transaction,
    // so that none is missed.
    struct Match {
      const char* interface;
      const char* member;
      sd_bus_message_handler_t handler;
    };
    const Match matches[] = {
        {kTransaction, "Package", OnPackage},
        {kTransaction, "ErrorCode", OnErrorCode},
        {kTransaction, "Finished", OnFinished},
        {"org.freedesktop.DBus.Properties", "PropertiesChanged",
         OnPropertiesChanged},
    };
    std::vector<Slot> slots;
    for (const Match& match : matches) {
      sd_bus_slot* slot = nullptr;
      r = sd_bus_match_signal(bus, &slot, sender, path.c_str(), match.interface,
                              match.member, match.handler, &transaction);
      if (r < 0) return Refused("cannot follow the transaction", r);
      slots.emplace_back(slot);
    }
    {
      sd_bus_slot* slot = nullptr;
      r = sd_bus_match_signal(bus, &slot, "org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameOwnerChanged", OnNameOwnerChanged,
                              &transaction);
      if (r < 0) return Refused("cannot watch PackageKit", r);
      slots.emplace_back(slot);
    }

    // Sent to the same process: a call that finds it gone fails.
    r = CallOnTransaction(path, "SetHints", [](sd_bus_message* m) {
      return AppendStrings(m, {"locale=C", "interactive=false"});
    });
    if (r < 0) return Refused("PackageKit refused the hints", r);
    r = CallOnTransaction(path, MethodOf(call), [&call](sd_bus_message* m) {
      return AppendCall(m, call);
    });
    if (r < 0) {
      return Refused(std::string("PackageKit refused ") + MethodOf(call), r);
    }

    // A transaction allows cancelling from its start; PackageKit reports
    // only the changes.
    int allow = 0;
    if (sd_bus_get_property_trivial(bus, sender, path.c_str(), kTransaction,
                                    "AllowCancel", nullptr, 'b', &allow) >= 0) {
      transaction.progress.allowCancel = allow != 0;
    }
    auto cancel = [&] {
      if (!transaction.progress.allowCancel) return false;
      return CallOnTransaction(path, "Cancel",
                               [](sd_bus_message*) { return 0; }) >= 0;
    };
    const auto forbidden = [control] {
      return control != nullptr && control->cancelForbidden();
    };
    bool cancelled_at_deadline = false;
    while (!transaction.finished && !transaction.lost) {
      if (control != nullptr && control->cancelPending()) {
        control->answerCancel(!forbidden() && cancel());
      }
      const auto now = std::chrono::steady_clock::now();
      if (!forbidden() && now >= deadline.at) {
        if (!cancelled_at_deadline) {
          cancelled_at_deadline = true;
          cancel();
        } else if (now - deadline.at >= deadline.grace) {
          if (control != nullptr) control->answerCancel(false);
          return std::unexpected(
              Failure{Failure::Kind::timedOut,
                      "PackageKit did not finish the transaction in time"});
        }
      }
      r = sd_bus_process(bus, nullptr);
      if (r < 0) {
        return std::unexpected(Failure{
            Failure::Kind::lost,
            std::string("the system bus failed: ") + std::strerror(-r)});
      }
      if (r > 0) continue;
      r = sd_bus_wait(bus, kWaitMicroseconds);
      if (r < 0 && r != -EINTR) {
        return std::unexpected(Failure{
            Failure::Kind::lost,
            std::string("the system bus failed: ") + std::strerror(-r)});
      }
    }
    if (control != nullptr) {
      control->forbidCancel();
      control->answerCancel(false);
    }
    if (!transaction.finished) {
      return std::unexpected(
          Failure{Failure::Kind::lost,
                  "PackageKit stopped before the transaction finished"});
    }
    transaction.result.timedOut = cancelled_at_deadline;
    return std::move(transaction.result);
  }

 private:
  std::unexpected<Failure> Refused(std::string what, int r) {
    const std::string why =
        last_error_.empty() ? std::strerror(-r) : std::move(last_error_);
    return std::unexpected(Failure{Failure::Kind::refused, what + ": " + why});
  }

  // Calls `method` on the transaction with the arguments `append` writes;
  // returns what sd-bus returns.
  template <typename Append>
  int CallOnTransaction(const std::string& path, const char* method,
                        Append append) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &raw, service_.c_str(),
                                           path.c_str(), kTransaction, method);
    if (r < 0) return r;
    Message message(raw);
    r = append(message.get());
    if (r < 0) return r;
    BusError error;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus_.get(), message.get(), 0, &error.error, &reply);
    Message owned(reply);
    last_error_ = r < 0 && error.error.name != nullptr ? error.text(r) : "";
    return r;
  }

  Bus bus_;
  std::string service_;     // PackageKit's unique name for this transaction
  std::string last_error_;  // what PackageKit said of the last failed call
};

}  // namespace

std::optional<PackageId> PackageId::Parse(const std::string& text) {
  PackageId id;
  std::string* parts[] = {&id.name, &id.version, &id.arch, &id.data};
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t end = text.find(';', start);
    if ((end == std::string::npos) != (i == 3)) return std::nullopt;
    *parts[i] = text.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    start = end + 1;
  }
  if (id.name.empty()) return std::nullopt;
  return id;
}

std::string PackageId::text() const {
  return name + ";" + version + ";" + arch + ";" + data;
}

bool Control::requestCancel(std::chrono::nanoseconds wait) {
  port::MutexLock lock(mutex_);
  if (forbidden_) return false;
  pending_ = true;
  answer_.reset();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!answer_ && answered_.waitUntil(mutex_, deadline)) {
  }
  pending_ = false;
  return answer_.value_or(false);
}

void Control::forbidCancel() {
  port::MutexLock lock(mutex_);
  forbidden_ = true;
}

bool Control::cancelPending() {
  port::MutexLock lock(mutex_);
  return pending_ && !answer_;
}

bool Control::cancelForbidden() {
  port::MutexLock lock(mutex_);
  return forbidden_;
}

void Control::answerCancel(bool sent) {
  port::MutexLock lock(mutex_);
  if (!pending_) return;
  answer_ = sent;
  answered_.notifyAll();
}

std::expected<std::unique_ptr<Client>, Failure> Client::Connect() {
  sd_bus* raw = nullptr;
  const int r = sd_bus_open_system(&raw);
  if (r < 0) {
    return std::unexpected(Failure{
        Failure::Kind::unavailable,
        std::string("cannot reach the system bus: ") + std::strerror(-r)});
  }
  return std::make_unique<BusClient>(Bus(raw));
}

}  // namespace quendle::packagekit
