// The list in which an observer keeps the regions it has received and not yet
// given back to their subject. The subject class adopts it as
// OSubject::DataManager, the name its diagnostic uses.
#ifndef OBJECTCOMM_DATA_MANAGER_H_
#define OBJECTCOMM_DATA_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <list>

#include "wire/types.h"

class RCRegion;

struct HeldRegion {
  ServiceEntry subject;        // the ready entry of the subject that sent the data
  RCRegion* region = nullptr;  // the item holds one reference of it
  uint32_t handle = 0;         // the subject's handle; 0 for data of an ONotifyMessage
};

class SubjectDataManager {
 public:
  SubjectDataManager();
  // ClearAll().
  ~SubjectDataManager();
  SubjectDataManager(const SubjectDataManager&) = delete;
  SubjectDataManager& operator=(const SubjectDataManager&) = delete;

  // Puts {subject, region, handle} at the front; the item takes over the
  // reference with which the region was made.
  void Add(const ServiceEntry& subject, RCRegion* region, uint32_t handle);
  // The next TakeReleasable search starts at the first item.
  void ResetCursor();
  // From the cursor on, removes and returns the first item of subject whose
  // region only the item holds (reference count exactly 1), leaving the
  // cursor at the item after it; the item's reference passes to the caller.
  // None: the cursor ends at the end and the result is {{-1, -1}, null, 0}.
  HeldRegion TakeReleasable(const ServiceEntry& subject);
  // The items of subject.
  size_t CountOf(const ServiceEntry& subject) const;
  // Removes every item of subject and drops each one's reference.
  void RemoveAll(const ServiceEntry& subject);
  // The subject of the first item holding region; {-1, -1} when none does.
  ServiceEntry FindSubject(const RCRegion* region) const;
  // From the front: detaches the memory region of every item (once per item;
  // a failure prints a diagnostic), drops the item's reference and removes
  // the item.
  void ClearAll();

  const std::list<HeldRegion>& Items() const { return items; }

 private:
  // Moves the item at it to the spare nodes and returns the item after it.
  std::list<HeldRegion>::iterator Retire(std::list<HeldRegion>::iterator it);

  std::list<HeldRegion> items;  // most recent first
  std::list<HeldRegion>::iterator cursor;
  // Nodes of removed items, reused by Add so that a steady flow of data
  // allocates nothing.
  std::list<HeldRegion> spareNodes;
};

#endif  // OBJECTCOMM_DATA_MANAGER_H_
