// The module registry and the module calls over it (systems without DLLs).
#include "platform/services/modules.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// The object behind an HMODULE. Module objects live as long as the process,
// so a handle kept after its module was unregistered stays harmless: it is
// simply no longer live.
struct KModule {
    WideString name; // folded
    std::unordered_map<std::string, FARPROC> exports;
    std::function<bool()> onLoad;
    int loadCount = 0;
    bool pinned = false; // always loaded ("kernel32.dll")
    bool live = true;
};

namespace {

WideString FoldedName(const WideString& name) {
    // A leading folder does not matter; a name without an extension is a DLL.
    const auto slash = name.find_last_of(u"\\/");
    WideString base = slash == WideString::npos ? name : name.substr(slash + 1);
    if (base.find(u'.') == WideString::npos)
        base += u".dll";
    else if (!base.empty() && base.back() == u'.')
        base.pop_back(); // a trailing dot means "no extension"
    for (auto& c : base)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<WCHAR>(c - u'A' + u'a');
    return base;
}

struct ModuleRegistry {
    std::mutex lock;
    std::unordered_map<WideString, KModule*> byName; // live modules
    std::vector<std::unique_ptr<KModule>> all;       // every module ever registered
};

KModule* AddModule(ModuleRegistry& registry, const WideString& name,
                   std::vector<kplat::ModuleExport> exports, std::function<bool()> onLoad) {
    auto module = std::make_unique<KModule>();
    module->name = FoldedName(name);
    for (const auto& e : exports)
        if (e.name)
            module->exports[e.name] = e.proc;
    module->onLoad = std::move(onLoad);
    KModule* raw = module.get();
    auto old = registry.byName.find(raw->name);
    if (old != registry.byName.end()) {
        old->second->live = false;
        // A stand-in for an always-loaded module (a test's "kernel32.dll") is
        // always loaded too.
        if (old->second->pinned) {
            raw->pinned = true;
            raw->loadCount = 1;
        }
    }
    registry.byName[raw->name] = raw;
    registry.all.push_back(std::move(module));
    return raw;
}

ModuleRegistry& Registry() {
    // Never destroyed: modules may be looked up while the process exits.
    static ModuleRegistry* registry = [] {
        auto* r = new ModuleRegistry;
        KModule* kernel32 = AddModule(*r, u"kernel32.dll",
                                      {{"CancelIo", reinterpret_cast<FARPROC>(&CancelIo)},
                                       {"GetLastError", reinterpret_cast<FARPROC>(&GetLastError)},
                                       {"SetLastError", reinterpret_cast<FARPROC>(&SetLastError)}},
                                      {});
        kernel32->pinned = true;
        kernel32->loadCount = 1;
        return r;
    }();
    return *registry;
}

// Only handles this registry made are looked at, so a stray value cannot be
// dereferenced.
KModule* FindLive(ModuleRegistry& registry, HMODULE module) {
    for (auto& m : registry.all)
        if (m.get() == module)
            return m->live ? m.get() : nullptr;
    return nullptr;
}

std::atomic<UINT> gErrorMode{0};

} // namespace

namespace kplat {

void RegisterModule(const WideString& name, std::vector<ModuleExport> exports,
                    std::function<bool()> onLoad) {
    ModuleRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    AddModule(registry, name, std::move(exports), std::move(onLoad));
}

void UnregisterModule(const WideString& name) {
    ModuleRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto it = registry.byName.find(FoldedName(name));
    if (it == registry.byName.end() || it->second->pinned)
        return;
    it->second->live = false;
    registry.byName.erase(it);
}

int ModuleLoadCount(const WideString& name) {
    ModuleRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto it = registry.byName.find(FoldedName(name));
    return it == registry.byName.end() ? 0 : it->second->loadCount;
}

} // namespace kplat

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const WideString name = FoldedName(lpLibFileName);
    ModuleRegistry& registry = Registry();
    std::function<bool()> onLoad;
    {
        std::lock_guard guard(registry.lock);
        auto it = registry.byName.find(name);
        if (it == registry.byName.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        if (it->second->loadCount > 0) {
            ++it->second->loadCount;
            return it->second;
        }
        onLoad = it->second->onLoad;
    }
    // The start-up routine runs outside the lock: it may use modules itself.
    if (onLoad && !onLoad()) {
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    std::lock_guard guard(registry.lock);
    auto it = registry.byName.find(name);
    if (it == registry.byName.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++it->second->loadCount;
    return it->second;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    ModuleRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    if (lpModuleName) {
        auto it = registry.byName.find(FoldedName(lpModuleName));
        if (it != registry.byName.end() && it->second->loadCount > 0)
            return it->second;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, const char* lpProcName) {
    ModuleRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    KModule* module = FindLive(registry, hModule);
    if (!module || module->loadCount <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!lpProcName) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    auto it = module->exports.find(lpProcName);
    if (it == module->exports.end() || !it->second) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    ModuleRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    KModule* module = FindLive(registry, hLibModule);
    if (!module || module->loadCount <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!module->pinned)
        --module->loadCount;
    return TRUE;
}

UINT WINAPI SetErrorMode(UINT uMode) {
    return gErrorMode.exchange(uMode);
}

UINT WINAPI GetErrorMode() {
    return gErrorMode.load();
}
