// The IPC layer on its own: the message format, the runtime folder rules
// and the listening side.
#include "platform/xpc/xpc.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/xpc/listener.h"
#include "platform/xpc/message_codec.h"
#include "platform/xpc/service_path.h"
#include "tests/transport/agent_process.h"

namespace quendle::xpc {
namespace {

using testing::TempFolder;

ObjectRef Sample() {
  ObjectRef message = DictionaryCreate();
  DictionarySetString(message, "kind", "poll");
  DictionarySetData(message, "request", "\x00\xff", 2);
  DictionarySetData(message, "empty", nullptr, 0);
  DictionarySetInt64(message, "cursor", -9223372036854775807 - 1);
  return message;
}

std::vector<std::uint8_t> Payload(const ObjectRef& message) {
  std::vector<std::uint8_t> frame = EncodeMessage(message, 7, 3);
  return std::vector<std::uint8_t>(frame.begin() + kFrameHeaderBytes,
                                   frame.end());
}

TEST(MessageCodecTest, RoundTripsEveryTypeAndTheIds) {
  auto decoded = DecodeMessage(Payload(Sample()));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(Equal(*decoded, Sample()));
  EXPECT_EQ((*decoded)->messageId, 7u);
  EXPECT_EQ((*decoded)->inReplyTo, 3u);
  std::size_t length = 99;
  EXPECT_NE(DictionaryGetData(*decoded, "empty", &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(DictionaryGetData(*decoded, "kind", &length), nullptr);
}

TEST(MessageCodecTest, RefusesMalformedPayloads) {
  const std::vector<std::uint8_t> good = Payload(Sample());
  auto with = [&](auto change) {
    std::vector<std::uint8_t> bytes = good;
    change(bytes);
    return DecodeMessage(bytes).has_value();
  };
  EXPECT_FALSE(with([](auto& b) { b.pop_back(); }));    // truncated
  EXPECT_FALSE(with([](auto& b) { b.push_back(0); }));  // trailing byte
  EXPECT_FALSE(with([](auto& b) { b[0] = 2; }));        // unknown format
  EXPECT_FALSE(with([](auto& b) { b[17] = 9; }));       // unknown type
  EXPECT_FALSE(with([](auto& b) { b[18] = 0xff; }));    // huge count
  EXPECT_FALSE(DecodeMessage(std::vector<std::uint8_t>{}).has_value());

  ObjectRef nul = DictionaryCreate();
  nul->entries["k"] = StringCreate("");
  nul->entries["k"]->text = std::string("a\0b", 3);
  EXPECT_TRUE(EncodeMessage(nul, 1, 0).empty());

  // Duplicate keys: the same entry written twice, count raised by one.
  ObjectRef one = DictionaryCreate();
  DictionarySetInt64(one, "a", 1);
  std::vector<std::uint8_t> twice = Payload(one);
  const std::vector<std::uint8_t> entry(twice.begin() + 22, twice.end());
  twice.insert(twice.end(), entry.begin(), entry.end());
  twice[21] = 2;
  EXPECT_FALSE(DecodeMessage(twice).has_value());
}

TEST(MessageCodecTest, FrameReaderRefusesFramesAboveTheBound) {
  FrameReader reader;
  const std::uint32_t too_big = kMaxFrameBytes + 1;
  const std::uint8_t header[4] = {static_cast<std::uint8_t>(too_big >> 24),
                                  static_cast<std::uint8_t>(too_big >> 16),
                                  static_cast<std::uint8_t>(too_big >> 8),
                                  static_cast<std::uint8_t>(too_big)};
  reader.append(header, 4);
  std::vector<std::uint8_t> payload;
  EXPECT_FALSE(reader.next(payload).has_value());

  // A frame split across reads comes out whole, once.
  FrameReader split;
  const std::vector<std::uint8_t> frame = EncodeMessage(Sample(), 1, 0);
  for (std::uint8_t byte : frame) {
    EXPECT_EQ(split.next(payload), false);
    split.append(&byte, 1);
  }
  EXPECT_EQ(split.next(payload), true);
  EXPECT_TRUE(DecodeMessage(payload).has_value());
  EXPECT_EQ(split.next(payload), false);
}

// The hex blocks of the worked example in the agent authors' guide: lines
// of the form "    00 01 ...  words", the blocks in order.
std::vector<std::vector<std::uint8_t>> GuideExampleFrames() {
  std::ifstream guide(QUENDLE_SOURCE_DIR "/docs/agent-protocol.md");
  std::vector<std::vector<std::uint8_t>> frames;
  bool in_block = false;
  for (std::string line; std::getline(guide, line);) {
    std::istringstream words(line);
    std::string word;
    bool hex_line = line.starts_with("    ") && line.size() > 6 &&
                    std::isxdigit(line[4]) && std::isxdigit(line[5]) &&
                    line[6] == ' ';
    if (!hex_line) {
      in_block = false;
      continue;
    }
    if (!in_block) frames.emplace_back();
    in_block = true;
    while (words >> word && word.size() == 2 && std::isxdigit(word[0]) &&
           std::isxdigit(word[1])) {
      frames.back().push_back(
          static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
    }
  }
  return frames;
}

TEST(MessageCodecTest, TheGuidesWorkedExampleIsWhatTheEncoderWrites) {
  ObjectRef ping = DictionaryCreate();
  DictionarySetString(ping, "kind", "ping");
  ObjectRef pong = DictionaryCreate();
  const std::string text =
      R"({"targets":["safari"],"type":"pong","updaterVersion":"1.0.0"})";
  DictionarySetData(pong, "reply", text.data(), text.size());

  const auto frames = GuideExampleFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], EncodeMessage(ping, 1, 0));
  EXPECT_EQ(frames[1], EncodeMessage(pong, 1, 1));
}

// A message too large for a frame is refused whole, and its head names it.
TEST(MessageCodecTest, AFrameHeadNamesTheMessageThatCannotFollow) {
  EXPECT_EQ(EncodedPayloadBytes(Sample()),
            EncodeMessage(Sample(), 1, 0).size() - kFrameHeaderBytes);
  ObjectRef big = DictionaryCreate();
  const std::vector<std::uint8_t> bytes(kMaxFrameBytes, 'x');
  DictionarySetData(big, "reply", bytes.data(), bytes.size());
  EXPECT_TRUE(EncodeMessage(big, 1, 0).empty());
  const std::size_t size = EncodedPayloadBytes(big);
  EXPECT_GT(size, kMaxFrameBytes);

  const std::vector<std::uint8_t> head = EncodeFrameHead(size, 5, 9);
  ASSERT_EQ(head.size(), kFrameHeaderBytes + kPayloadHeadBytes);
  EXPECT_EQ((std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) |
                (std::size_t{head[2]} << 8) | head[3],
            size);
  EXPECT_EQ(PayloadInReplyTo(std::span(head).subspan(kFrameHeaderBytes)), 9u);
  EXPECT_EQ(PayloadInReplyTo(std::span(head).subspan(kFrameHeaderBytes, 16)),
            std::nullopt);
  FrameReader reader;
  reader.append(head.data(), head.size());
  std::vector<std::uint8_t> payload;
  EXPECT_FALSE(reader.next(payload).has_value());
}

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  }
  TempFolder folder_;
};

TEST_F(RuntimeFolderTest, OnlyAPrivateFolderOfTheUserServes) {
  auto path = ServiceSocketPath("svc");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, folder_.path() + "/svc");
  EXPECT_FALSE(ServiceSocketPath("a/b").has_value());
  EXPECT_FALSE(ServiceSocketPath("..").has_value());
  EXPECT_FALSE(ServiceSocketPath(std::string(200, 'x')).has_value());

  ASSERT_EQ(chmod(folder_.path().c_str(), 0750), 0);
  EXPECT_FALSE(ServiceSocketPath("svc").has_value());
  ASSERT_EQ(chmod(folder_.path().c_str(), 0700), 0);

  const std::string link = folder_.path() + "-link";
  ASSERT_EQ(symlink(folder_.path().c_str(), link.c_str()), 0);
  setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
  EXPECT_FALSE(ServiceSocketPath("svc").has_value());
  unlink(link.c_str());
}

TEST_F(RuntimeFolderTest, ListenerSocketIsPrivateAndUnique) {
  auto queue = dispatch::CreateSerialQueue("test.listener");
  auto listener = ListenerCreate(
      "svc", queue, {},
      [](ConnectionRef connection) { ConnectionCancel(connection); });
  ASSERT_TRUE(listener.has_value()) << listener.error();
  struct stat info;
  ASSERT_EQ(lstat((folder_.path() + "/svc").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(ListenerCreate("svc", queue, {}, [](ConnectionRef) {}));
  ListenerCancel(*listener);
}

TEST_F(RuntimeFolderTest, APausedListenerLeavesClientsWaitingInTheSocket) {
  auto queue = dispatch::CreateSerialQueue("test.listener");
  std::mutex mutex;
  int accepted = 0;
  auto listener =
      ListenerCreate("svc", queue, {}, [&](ConnectionRef connection) {
        std::lock_guard lock(mutex);
        ++accepted;
        ConnectionCancel(connection);
      });
  ASSERT_TRUE(listener.has_value()) << listener.error();
  auto accepted_now = [&] {
    std::lock_guard lock(mutex);
    return accepted;
  };
  auto wait_for = [&](int count) {
    for (int i = 0; i < 1000 && accepted_now() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return accepted_now();
  };
  const sockaddr_un address = [&] {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = folder_.path() + "/svc";
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
  }();
  auto connect_client = [&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address),
                      sizeof address),
              0);
    return fd;
  };

  EXPECT_TRUE(ListenerPause(*listener));
  const int first = connect_client();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(accepted_now(), 0) << "a paused listener accepted";
  // A client is waiting: the listener will not pause, and takes it.
  EXPECT_FALSE(ListenerPause(*listener));
  EXPECT_EQ(wait_for(1), 1);

  EXPECT_TRUE(ListenerPause(*listener));
  const int second = connect_client();
  ListenerResume(*listener);
  EXPECT_EQ(wait_for(2), 2);
  close(first);
  close(second);
  ListenerCancel(*listener);
}

// Answers every message with {"n": the message's "n" + 1}.
ListenerRef Adder(const dispatch::QueueRef& queue, ListenerOptions options) {
  auto listener =
      ListenerCreate("svc", queue, options, [](ConnectionRef connection) {
        std::weak_ptr<Connection> weak = connection;
        ConnectionSetEventHandler(connection, [weak](ObjectRef message) {
          ConnectionRef peer = weak.lock();
          if (!peer) return;
          if (GetType(message) != Type::dictionary) {
            ConnectionCancel(peer);
            return;
          }
          ObjectRef reply = DictionaryCreateReply(message);
          DictionarySetInt64(reply, "n", DictionaryGetInt64(message, "n") + 1);
          ConnectionSendMessage(peer, reply);
        });
        ConnectionResume(connection);
      });
  return listener ? *listener : nullptr;
}

TEST_F(RuntimeFolderTest, RepliesFindTheirRequestsAndCancelEndsTheRest) {
  auto queue = dispatch::CreateSerialQueue("test.adder");
  ListenerRef listener = Adder(queue, {});
  ASSERT_NE(listener, nullptr);
  auto target = dispatch::CreateSerialQueue("test.client");
  ConnectionRef connection = ConnectionCreateMachService("svc", target, 0);
  std::promise<void> invalid;
  ConnectionSetEventHandler(connection, [&](ObjectRef event) {
    if (Equal(event, ErrorConnectionInvalid())) invalid.set_value();
  });
  ConnectionResume(connection);
  std::vector<std::promise<std::int64_t>> replies(3);
  for (int i = 0; i < 3; ++i) {
    ObjectRef message = DictionaryCreate();
    DictionarySetInt64(message, "n", i * 10);
    ConnectionSendMessageWithReply(
        connection, message, nullptr, [&, i](ObjectRef reply) {
          replies[i].set_value(DictionaryGetInt64(reply, "n"));
        });
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i].get_future().get(), i * 10 + 1);
  }
  EXPECT_EQ(ConnectionGetEuid(connection), geteuid());
  ConnectionCancel(connection);
  invalid.get_future().wait();
  // After cancel every send is answered with the invalid error.
  std::promise<ObjectRef> late;
  ConnectionSendMessageWithReply(
      connection, DictionaryCreate(), nullptr,
      [&](ObjectRef reply) { late.set_value(reply); });
  EXPECT_TRUE(Equal(late.get_future().get(), ErrorConnectionInvalid()));
  ListenerCancel(listener);
}

// Sends an empty message and waits for its reply.
ObjectRef Ask(const ConnectionRef& connection) {
  std::promise<ObjectRef> reply;
  ConnectionSendMessageWithReply(connection, DictionaryCreate(), nullptr,
                                 [&](ObjectRef r) { reply.set_value(r); });
  return reply.get_future().get();
}

// A raw peer at the service's socket that answers with `answer`.
struct RawAnswer {
  const char* name;
  std::vector<std::uint8_t> answer;
  bool emptyReply;  // else an interruption
};

class RawPeerTest : public RuntimeFolderTest,
                    public ::testing::WithParamInterface<RawAnswer> {};

// A header above the bound is a reply that cannot be read: it answers at
// once, without data, and ends the connection. Bytes that are not a
// message break the stream.
TEST_P(RawPeerTest, AnswersOrInterrupts) {
  const std::string path = folder_.path() + "/svc";
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  ASSERT_EQ(listen(server, 1), 0);
  std::thread peer([server] {
    const int client = accept(server, nullptr, nullptr);
    // Answers once the request has come.
    std::uint8_t request[kFrameHeaderBytes + kPayloadHeadBytes];
    EXPECT_EQ(recv(client, request, sizeof request, MSG_WAITALL),
              static_cast<ssize_t>(sizeof request));
    const std::vector<std::uint8_t>& answer = GetParam().answer;
    EXPECT_EQ(write(client, answer.data(), answer.size()),
              static_cast<ssize_t>(answer.size()));
    char byte;
    while (read(client, &byte, 1) > 0) {
    }
    close(client);
  });
  ConnectionRef connection = ConnectionCreateMachService(
      "svc", dispatch::CreateSerialQueue("test.client"), 0);
  ConnectionResume(connection);
  const ObjectRef answer = Ask(connection);
  if (GetParam().emptyReply) {
    EXPECT_EQ(GetType(answer), Type::dictionary);
    EXPECT_EQ(DictionaryGetCount(answer), 0u);
    // Nothing can follow a frame that was not read.
    EXPECT_TRUE(Equal(Ask(connection), ErrorConnectionInterrupted()));
  } else {
    EXPECT_TRUE(Equal(answer, ErrorConnectionInterrupted()));
  }
  ConnectionCancel(connection);
  peer.join();
  close(server);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RawPeerTest,
    ::testing::Values(
        // The first message on a connection has id 1.
        RawAnswer{"HeadOfAnOversizeReply",
                  EncodeFrameHead(kMaxFrameBytes + 1, 1, 1), true},
        RawAnswer{"HeaderAboveTheBoundAlone", {0xff, 0xff, 0xff, 0xff}, true},
        RawAnswer{"NotAMessage", {0, 0, 0, 1, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first value a handler sees; handlers may run again after a test has
// what it wants (cancelling says the last word again), so they share it.
class First {
 public:
  void set(ObjectRef value) {
    std::lock_guard lock(mutex_);
    if (set_) return;
    set_ = true;
    promise_.set_value(std::move(value));
  }
  ObjectRef get() { return promise_.get_future().get(); }

 private:
  std::mutex mutex_;
  bool set_ = false;
  std::promise<ObjectRef> promise_;
};

// A service whose reply is too large for a frame learns it from the send,
// and its connection ends; the client gets its reply, without data, at
// once. A message that cannot be encoded ends the connection too.
TEST_F(RuntimeFolderTest, AMessageTooLargeToSendEndsTheConnection) {
  auto queue = dispatch::CreateSerialQueue("test.big");
  auto sent = std::make_shared<std::promise<bool>>();
  auto service_event = std::make_shared<First>();
  auto listener = ListenerCreate(
      "svc", queue, {}, [sent, service_event](ConnectionRef connection) {
        std::weak_ptr<Connection> weak = connection;
        ConnectionSetEventHandler(connection, [=](ObjectRef message) {
          ConnectionRef peer = weak.lock();
          if (GetType(message) != Type::dictionary) {
            service_event->set(message);
            if (peer) ConnectionCancel(peer);
            return;
          }
          if (!peer) return;
          ObjectRef reply = DictionaryCreateReply(message);
          const std::vector<std::uint8_t> bytes(kMaxFrameBytes, 'x');
          DictionarySetData(reply, "reply", bytes.data(), bytes.size());
          sent->set_value(ConnectionSendMessage(peer, reply));
        });
        ConnectionResume(connection);
      });
  ASSERT_TRUE(listener.has_value()) << listener.error();
  ConnectionRef connection = ConnectionCreateMachService(
      "svc", dispatch::CreateSerialQueue("test.client"), 0);
  ConnectionResume(connection);
  const ObjectRef answer = Ask(connection);
  EXPECT_EQ(GetType(answer), Type::dictionary);
  EXPECT_EQ(DictionaryGetCount(answer), 0u);
  EXPECT_FALSE(sent->get_future().get());
  EXPECT_TRUE(Equal(service_event->get(), ErrorConnectionInvalid()));
  ConnectionCancel(connection);

  ConnectionRef other = ConnectionCreateMachService(
      "svc", dispatch::CreateSerialQueue("test.client"), 0);
  auto ended = std::make_shared<First>();
  ConnectionSetEventHandler(
      other, [ended](ObjectRef event) { ended->set(std::move(event)); });
  ConnectionResume(other);
  ObjectRef nul = DictionaryCreate();
  DictionarySetString(nul, "k", "");
  nul->entries["k"]->text = std::string("a\0b", 3);
  EXPECT_FALSE(ConnectionSendMessage(other, nul));
  EXPECT_TRUE(Equal(ended->get(), ErrorConnectionInvalid()));
  ConnectionCancel(other);
  ListenerCancel(*listener);
}

// A client of another user never gets an answer from a listener that
// serves its own user only. Needs root to become another user.
TEST_F(RuntimeFolderTest, SameUserListenerDropsOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  auto queue = dispatch::CreateSerialQueue("test.adder");
  ListenerRef listener = Adder(queue, {});
  ASSERT_NE(listener, nullptr);
  // A second name for the socket that the other user can reach.
  TempFolder shared;
  ASSERT_EQ(chmod(shared.path().c_str(), 0755), 0);
  const std::string path = shared.path() + "/svc";
  ASSERT_EQ(link((folder_.path() + "/svc").c_str(), path.c_str()), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);

  ObjectRef message = DictionaryCreate();
  DictionarySetInt64(message, "n", 1);
  const std::vector<std::uint8_t> frame = EncodeMessage(message, 1, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Returns 0 when the listener answered, 1 when it closed on us.
  auto ask = [&](bool as_nobody) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (as_nobody &&
          (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) {
        _exit(3);
      }
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
          0) {
        _exit(4);
      }
      if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(frame.size())) {
        // A dropped client may find the socket closed already.
        _exit(1);
      }
      char byte;
      _exit(read(fd, &byte, 1) == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(ask(false), 0);
  EXPECT_EQ(ask(true), 1);
  ListenerCancel(listener);
}

}  // namespace
}  // namespace quendle::xpc
