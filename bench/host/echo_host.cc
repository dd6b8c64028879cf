// The peer of the start-up benchmark: the most trivial native-messaging host
// in C++, which answers every frame with the same frame.
#include <cstdint>
#include <iostream>
#include <string>

int main() {
  std::ios::sync_with_stdio(false);
  std::uint32_t length;
  while (std::cin.read(reinterpret_cast<char*>(&length), sizeof length)) {
    std::string body(length, '\0');
    if (!std::cin.read(body.data(), length)) return 1;
    std::cout.write(reinterpret_cast<const char*>(&length), sizeof length);
    std::cout.write(body.data(), length);
    std::cout.flush();
  }
  return 0;
}
