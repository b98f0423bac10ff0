#include "cpu.h"
#include <string>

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
        out.avx512 = out.avx2 && __builtin_cpu_supports("avx512f");
#endif
        return out;
    }();
    return f;
}

// One environment variable as read at load: empty when unset.
std::string setting(const char* name) {
    const char* const v = std::getenv(name);
    return v ? v : "";
}

struct settings {
    vector_isa limit = vector_isa::avx512;
    bool scalar_exp = false;
    settings() {
        const std::string vector = setting("VELMORA_VECTOR");
        if (vector == "avx2") limit = vector_isa::avx2;
        if (vector == "none") limit = vector_isa::none;
        scalar_exp = setting("VELMORA_EXP") == "scalar";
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
    return processor_runs(isa) && static_cast<int>(isa) <= static_cast<int>(current().limit);
}

bool exp_held_to_scalar() { return current().scalar_exp; }

}  // namespace velmora
