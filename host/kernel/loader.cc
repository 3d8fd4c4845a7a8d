// The loader: object images are shared modules opened with local binding,
// so that each has its own globals, the object libraries' included.
#include <dlfcn.h>
#include <sys/mman.h>

#include "host/kernel/kernel.h"

namespace host {
namespace {

std::string NameFromPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

int32_t Kernel::LoadImage(const ImageToLoad& image, OID* oid) {
  const std::string name = image.name.empty() ? NameFromPath(image.path) : image.name;
  KernelObject* object = NewObject(name, ObjectKind::kImage);
  if (object == nullptr) {
    const KernelObject* loaded = Lookup(Find(name));
    if (loaded != nullptr && loaded->kind == ObjectKind::kImage) {
      // Most often the same image named twice.
      Diagnose("kernel: cannot load " + image.path + ": \"" + name + "\" is already loaded" +
               (loaded->path == image.path ? std::string() : " from " + loaded->path) + "\n");
    } else {
      Diagnose("kernel: cannot load " + image.path + ": the name \"" + name +
               "\" is empty, too long or taken\n");
    }
    return kErrBadArgument;
  }
  object->path = image.path;
  object->arguments = image.arguments;
  object->startup.minimumHeapExtension = image.minimumHeapExtension;
  object->startup.hostFlags =
      clock_.Mode() == ClockMode::kVirtual ? VIZEZ_HOST_FLAG_VIRTUAL_CLOCK : 0;
  object->startup.arguments = object->arguments.empty() ? nullptr : object->arguments.c_str();

  // Static construction runs inside dlopen and already calls the gate
  // (GetSelfOID, the start-up guard): it acts for this object.
  KernelObject* const savedCurrent = current_;
  const bool savedOnContext = onContext_;
  SetCurrent(object);
  Watch(object);
  onContext_ = false;
  dlerror();
  void* handle = dlopen(image.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  SetCurrent(savedCurrent);
  Watch(savedCurrent);
  onContext_ = savedOnContext;
  if (handle == nullptr) {
    const char* error = dlerror();
    const std::string reason = std::string("could not be loaded: ") + (error ? error : "?");
    Bury(object, reason, Burial::kUnload);
    Diagnose("kernel: " + Describe(object) + " " + reason + "\n");
    return kErrNotFound;
  }
  for (const auto& other : objects_) {
    if (other.get() != object && other->handle == handle) {
      // The same module again would share the first one's globals.
      dlclose(handle);
      const std::string reason = "is open already as " + Describe(other.get());
      Bury(object, reason, Burial::kUnload);
      Diagnose("kernel: " + image.path + " " + reason + "\n");
      return kErrBadArgument;
    }
  }
  object->handle = handle;
  FindImageCode(object);
  object->prologue =
      reinterpret_cast<VizezImagePrologueFn>(dlsym(handle, VIZEZ_IMAGE_PROLOGUE_SYMBOL));
  if (object->prologue == nullptr) {
    Diagnose("kernel: " + Describe(object) + " exports no " VIZEZ_IMAGE_PROLOGUE_SYMBOL "\n");
    UnloadImage(object->oid);
    object->deathReason = "exports no prologue";
    return kErrNotFound;
  }
  object->state = ObjectState::kPrologue;
  object->prologuePending = true;
  MakeReady(object);
  if (oid != nullptr) *oid = object->oid;
  return kOk;
}

void Kernel::UnloadImage(OID oid) {
  KernelObject* object = Lookup(oid);
  if (object == nullptr || object->kind != ObjectKind::kImage || object->handle == nullptr) return;
  // The static destructors run inside dlclose and may call the gate; a live
  // object's calls still work (a detach, a console write), a dead one's are
  // answered kErrObjectDead.
  KernelObject* const savedCurrent = current_;
  const bool savedOnContext = onContext_;
  SetCurrent(object);
  Watch(object);
  onContext_ = false;
  void* handle = object->handle;
  object->handle = nullptr;
  dlclose(handle);
  SetCurrent(savedCurrent);
  Watch(savedCurrent);
  onContext_ = savedOnContext;
  Bury(object, "unloaded", Burial::kUnload);
  for (auto& [address, length] : object->heap) munmap(address, length);
  object->heap.clear();
}

}  // namespace host
