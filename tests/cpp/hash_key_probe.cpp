// Prints the address of a static object and the hash of one name under the
// key of a table that object owns. Run twice with address randomisation off,
// the addresses repeat; the hashes must not, since the key comes from the
// operating system's random source.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "tovik.hpp"

int main() {
    static int owner;
    std::uint64_t hash = tovik::detail::keyed_hash::fresh(&owner)(0, "net.port");
    std::printf("%p %016" PRIx64 "\n", static_cast<void *>(&owner), hash);
    return 0;
}
