//===- mcl_carcxfer_memory.h - Transfer of owning smart pointers -===//
//
// std::unique_ptr<T> and std::shared_ptr<T> members of a storable class, T a
// storable class (its own MCL_DECLARE_STORABLE), through Transfer and
// `ar & m`. Included by <mcl/mcl_carcxfer.h>.
//
//   class Tree : public CTOV_CObject {
//     MCL_DECLARE_STORABLE(Tree);
//     std::vector<std::unique_ptr<Tree>> m_children; // owned, never shared
//     std::shared_ptr<Style> m_pStyle;               // shared by many trees
//     Tree *m_pParent = nullptr;                     // raw: not owning
//     void Serialize(CTOV_CArchive &ar) override {
//       Transfer(ar, m_children, m_pStyle, m_pParent);
//     }
//   };
//
// Byte form: exactly what WriteObject writes for the raw pointer p.get()
// (the null object, a back reference, or the class reference and the
// object's data), so a member may move between T*, std::unique_ptr<T> and
// std::shared_ptr<T> and keep its files:
//
//   member                  bytes  form
//   std::unique_ptr<T>      ..     WriteObject(p.get()) / ReadObject of T
//   std::shared_ptr<T>      ..     WriteObject(p.get()) / ReadObject of T
//
// Sharing and cycles are kept as for raw pointers: an object is stored in
// full once and referred to by its index afterwards. Loading, every
// shared_ptr to one object shares one control block (the first one made,
// also across ReadObject calls of one archive), and a cycle of shared_ptrs
// loads as a cycle (and leaks as one, as it would have before storing).
//
// Ownership. The smart pointer owns the object it loads: a load that fails
// deletes only the objects that no owner holds, and leaves the others to
// their owners (see "ownership" in mcl_carcobj.h), so a class whose members
// are smart pointers is never deleted twice. Raw pointers to an object that
// a smart pointer holds are views of it, whichever reference the stream met
// first: a shared_ptr that meets an object a raw pointer loaded before (in
// the same outermost load) takes it over, and the raw pointer then points
// to the shared_ptr's object. Loading refuses, with badIndex (5) and the
// archive's file name, what would give an object two owners: a unique_ptr
// or shared_ptr naming an object that a unique_ptr or owning pointer holds,
// a unique_ptr naming an object that shared_ptrs hold, a smart pointer
// naming an object that is still being loaded by a unique_ptr or raw
// pointer (its own owner), one returned by an earlier ReadObject (it is its
// caller's), or a caller's object entered with MapObject. A back reference
// to an object that its last shared_ptr deleted meanwhile also raises.
//
// On a failed load the member keeps its object (the pointer is assigned
// only once the object is loaded). A loaded unique_ptr or shared_ptr
// releases the object it held before, as assigning it does.
// std::unique_ptr with a deleter other than std::default_delete, and
// std::weak_ptr, do not compile.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCXFER_MEMORY_H
#define ZORVAMCL_MCL_CARCXFER_MEMORY_H

#include <memory>
#include <type_traits>

#include <mcl/mcl_carcxfer.h>

namespace mcl::detail {

// An owning reference being loaded (below): a
// std::unique_ptr (nKind 1) or a std::shared_ptr (nKind 2), which receives
// the object in *pShared, sharing the control block of every other
// shared_ptr loaded for it. pfnMakeShared makes the first shared_ptr of an
// object (as std::shared_ptr<T>(p) does, so that enable_shared_from_this
// works); when it throws it has deleted the object, as that constructor
// does. Trivially destructible: a unique_ptr's load holds nothing that a
// raise could skip.
struct COwnedRef {
  enum Kind { unique = 1, shared = 2 };
  int nKind;
  std::shared_ptr<CTOV_CObject> (*pfnMakeShared)(CTOV_CObject *);
  std::shared_ptr<CTOV_CObject> *pShared; // null for a unique_ptr
};
static_assert(std::is_trivially_destructible_v<COwnedRef>,
              "a unique_ptr's load holds nothing with a destructor");
// ReadObject for an owning reference (see "ownership" above): the object,
// now held by the reference (for a shared_ptr also in *ref.pShared), or
// null. A
// std::unique_ptr takes the object only when no other owner holds it; a
// shared_ptr shares it with the other shared_ptrs of that object, or takes
// one that no other owner holds. Raises as ReadObject does, and badIndex
// when the object already has another owner.
MCL_EXPORT CTOV_CObject *
ReadOwnedObject(CTOV_CArchive &ar, CTOV_CRuntimeClass const *pClassRefRequested,
                COwnedRef &ref);

template <class T>
std::shared_ptr<CTOV_CObject> MakeSharedOwner(CTOV_CObject *p) {
  return std::shared_ptr<T>(static_cast<T *>(p));
}

template <class T, class D>
struct Form<std::unique_ptr<T, D>> : std::true_type {
  static_assert(std::is_same_v<D, std::default_delete<T>>,
                "Transfer: a std::unique_ptr member takes the default "
                "deleter, which deletes what a load made");
  static void Run(CTOV_CArchive &ar, std::unique_ptr<T, D> &p) {
    using U = std::remove_const_t<T>;
    CTOV_CRuntimeClass *pRequested = RequestedClass<U>();
    if (ar.IsStoring()) {
      ar.WriteObject(p.get());
      return;
    }
    COwnedRef ref{COwnedRef::unique, nullptr, nullptr};
    // ReadOwnedObject hands back only objects of the requested class or of a
    // class derived from it, whose records derive as their C++ classes do.
    p.reset(static_cast<U *>(ReadOwnedObject(ar, pRequested, ref)));
  }
};

template <class T> struct Form<std::shared_ptr<T>> : std::true_type {
  static void Run(CTOV_CArchive &ar, std::shared_ptr<T> &p) {
    using U = std::remove_const_t<T>;
    CTOV_CRuntimeClass *pRequested = RequestedClass<U>();
    if (ar.IsStoring()) {
      ar.WriteObject(p.get());
      return;
    }
    // owner holds the object while it loads: a raise must unwind this frame
    // (PassRaisesOn) so that it releases it.
    PassRaisesOn([&] {
      std::shared_ptr<CTOV_CObject> owner;
      COwnedRef ref{COwnedRef::shared, &MakeSharedOwner<U>, &owner};
      CTOV_CObject *pObject = ReadOwnedObject(ar, pRequested, ref);
      // The aliasing constructor: the control block of the object's first
      // shared_ptr, with the pointer to it as a T.
      p = std::shared_ptr<T>(owner, static_cast<U *>(pObject));
    });
  }
};

template <class T> struct Form<std::weak_ptr<T>> : std::true_type {
  static_assert(AlwaysFalse<T>::value,
                "Transfer: a std::weak_ptr member has no archive form (it "
                "owns nothing to store); store the shared_ptr it observes, or "
                "a raw pointer to the object");
  static void Run(CTOV_CArchive &, std::weak_ptr<T> &) {}
};

} // namespace mcl::detail

#endif
