#include "call_log.h"

#include <string.h>

#include <new>

namespace fakes {

namespace {

struct State {
    std::vector<Call> calls;
    std::map<std::string, int32_t> results;
    std::map<std::string, std::map<int, int32_t>> perCall;
    std::map<std::string, int> seen;
    Outputs outputs;
    int liveHandles = 0;
};

State& S() {
    static State state;
    return state;
}

}  // namespace

void Reset() {
    State& s = S();
    s.calls.clear();
    s.results.clear();
    s.perCall.clear();
    s.seen.clear();
    // liveHandles keeps its value, so objects that outlive a Reset still count and freeing them
    // later does not push the count below zero.
    s.outputs = Outputs();
}

// The reference holds only until the next Record or Reset, since a growing vector may move its
// elements.
Call& Record(const char* name, const void* handle) {
    State& s = S();
    s.calls.emplace_back();
    Call& c = s.calls.back();
    c.name = name;
    c.handle = handle;
    return c;
}

const std::vector<Call>& Calls() { return S().calls; }

std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Call& c : S().calls) names.push_back(c.name);
    return names;
}

std::vector<std::string> NamesWithPrefix(const std::string& prefix) {
    std::vector<std::string> names;
    for (const Call& c : S().calls) {
        if (c.name.compare(0, prefix.size(), prefix) == 0) names.push_back(c.name);
    }
    return names;
}

int CountOf(const std::string& name) {
    int n = 0;
    for (const Call& c : S().calls) n += c.name == name ? 1 : 0;
    return n;
}

const Call* Find(const std::string& name, int nth) {
    for (const Call& c : S().calls) {
        if (c.name == name && nth-- == 0) return &c;
    }
    return nullptr;
}

void SetResult(const std::string& name, int32_t code) { S().results[name] = code; }

int32_t ResultOf(const std::string& name) {
    auto it = S().results.find(name);
    return it == S().results.end() ? 0 : it->second;
}

void SetResultForCall(const std::string& name, int nth, int32_t code) { S().perCall[name][nth] = code; }

int32_t ResultFor(const std::string& name) {
    State& s = S();
    const int index = s.seen[name]++;
    auto it = s.perCall.find(name);
    if (it != s.perCall.end()) {
        auto jt = it->second.find(index);
        if (jt != it->second.end()) return jt->second;
    }
    return ResultOf(name);
}

Outputs& Out() { return S().outputs; }

FakeObject* NewObject(MMemMgr manager, int32_t kind) {
    void* block = MMemAlloc(manager, static_cast<uint32_t>(sizeof(FakeObject)));
    if (block == nullptr) return nullptr;
    FakeObject* obj = new (block) FakeObject();
    obj->magic = kHandleMagic;
    obj->manager = manager;
    obj->kind = kind;
    obj->level = 50;
    obj->model = 0x103;
    obj->mask = nullptr;
    ++S().liveHandles;
    return obj;
}

FakeObject* ObjectOf(const void* handle) {
    if (handle == nullptr) return nullptr;
    FakeObject* obj = static_cast<FakeObject*>(const_cast<void*>(handle));
    return obj->magic == kHandleMagic ? obj : nullptr;
}

void FreeObject(void* handle) {
    FakeObject* obj = ObjectOf(handle);
    if (obj == nullptr) return;
    MMemMgr manager = obj->manager;
    if (obj->mask != nullptr) MMemFree(manager, obj->mask);
    obj->magic = 0;
    --S().liveHandles;
    MMemFree(manager, obj);
}

int LiveObjects() { return S().liveHandles; }

}  // namespace fakes
