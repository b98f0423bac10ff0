/*
 * Answers which vector code may run by combining the processor's feature bits with limits read
 * from two environment variables. Each half is worked out on first use and then kept, so changing
 * a variable after that has no effect. A set is allowed only when both halves agree, while
 * processor_runs() leaves the settings out.
 */
#include "cpu.h"
#include <cctype>

namespace velmora {

namespace {

struct features {
    bool avx2 = false;     // AVX2 with FMA
    bool avx512 = false;   // AVX-512F besides
};

// Asked once; a function-local static, so that it is ready whichever
// unit's load-time code asks first.
const features& processor() {
    static const features f = [] {
        features out;
#ifdef VELMORA_X86
        __builtin_cpu_init();
        out.avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        // Requiring avx2 here keeps the levels nested, which the ordered comparison in
        // vector_allowed() relies on.
        out.avx512 = out.avx2 && __builtin_cpu_supports("avx512f");
#endif
        return out;
    }();
    return f;
}

std::string lower_case(std::string s) {
    // Through unsigned char, because tolower() is undefined for negative values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One environment variable as read at load: empty when unset or set to "".
struct setting {
    const char* variable;
    const char* known;   // as the warning lists them
    std::string value;   // as given
    std::string key;     // in lower case
    explicit setting(const char* name, const char* known_values)
        : variable(name), known(known_values) {
        const char* const v = std::getenv(name);
        // getenv() gives null for an unset variable, and a std::string must not be built from
        // null.
        value = v ? v : "";
        key = lower_case(value);
    }
};

struct settings {
    vector_isa limit = vector_isa::avx512;
    bool scalar_exp = false;
    std::vector<unknown_setting> unknown;
    settings() {
        const setting vector("VELMORA_VECTOR", "\"avx512\", \"avx2\" and \"none\"");
        if (vector.key == "avx2") {
            limit = vector_isa::avx2;
        } else if (vector.key == "none") {
            limit = vector_isa::none;
        } else if (!vector.key.empty() && vector.key != "avx512") {
            // Reports the value as typed, not the lower-case key; limit stays at avx512.
            unknown.push_back({vector.variable, vector.value, vector.known});
        }
        const setting exp("VELMORA_EXP", "\"vector\" and \"scalar\"");
        if (exp.key == "scalar") {
            scalar_exp = true;
        } else if (!exp.key.empty() && exp.key != "vector") {
            unknown.push_back({exp.variable, exp.value, exp.known});
        }
    }
};

const settings& current() {
    static const settings s;
    return s;
}

}  // namespace

bool processor_runs(vector_isa isa) {
    switch (isa) {
    case vector_isa::avx512: return processor().avx512;
    case vector_isa::avx2: return processor().avx2;
    default: return true;
    }
}

bool vector_allowed(vector_isa isa) {
    // With VELMORA_VECTOR=avx2 the limit is 1, so avx512 (2) is refused while avx2 (1) and none
    // (0) pass.
    return processor_runs(isa) && static_cast<int>(isa) <= static_cast<int>(current().limit);
}

bool exp_held_to_scalar() { return current().scalar_exp; }

std::vector<unknown_setting> unknown_settings() { return current().unknown; }

}  // namespace velmora
