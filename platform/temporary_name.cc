/*
 * Mixes moment, process, record address and try into a 64-bit seed, then writes it in base 36,
 * lowest digit first, after the directory and prefix.
 */
#include "platform/temporary_name.h"

namespace {

std::uint64_t mixed_bits(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

}  // namespace

std::uint64_t temporary_seed(std::uint64_t moment, std::uint64_t process, const void* record,
                             int attempt) {
    return mixed_bits(moment ^ (process << 40) ^
                      mixed_bits(reinterpret_cast<std::uintptr_t>(record)) ^
                      static_cast<std::uint64_t>(attempt));
}

std::string temporary_name(const std::string& directory, const TemporaryNameForm& form,
                           std::uint64_t seed) {
    std::string name = directory + form.prefix;
    for (int i = 0; i < form.letters; ++i) {
        // Seed 37 gives alphabet[1] twice; a 64-bit seed is spent after 13 letters, and
        // alphabet[0] fills any further ones.
        name += form.alphabet[seed % 36];
        seed /= 36;
    }
    return name;
}
