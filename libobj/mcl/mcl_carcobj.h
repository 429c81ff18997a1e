//===- mcl_carcobj.h - Archive object graph and class registry -*- C++ -*-===//
//
// A storable class, a graph with a cycle stored, and loaded back:
//
//   class Node : public CTOV_CObject {   // in a header
//     MCL_DECLARE_STORABLE(Node);
//     std::string m_name;
//     Node *m_pNext = nullptr;           // a shared object is stored once
//     void Serialize(CTOV_CArchive &ar) override {
//       Transfer(ar, m_name, m_pNext);   // <mcl/mcl_carcxfer.h>
//     }
//   };
//   MCL_IMPLEMENT_STORABLE(Node, CTOV_CObject, 1); // in one source file
//
//   auto *a = new Node, *b = new Node;
//   a->m_name = "a", b->m_name = "b";
//   a->m_pNext = b, b->m_pNext = a;
//   CTOV_CMemFile mem("graph");
//   {
//     CTOV_CArchive ar(&mem, CTOV_CArchive::store);
//     ar.WriteObject(a);                 // a, b, then a's index
//   }
//   mem.SeekToBegin();
//   CTOV_CArchive in(&mem, CTOV_CArchive::load);
//   auto *copy = static_cast<Node *>(in.ReadObject(MCL_CLASS_RECORD(Node)));
//   // copy->m_pNext->m_pNext == copy; the caller deletes all four objects
//
// The object-graph layer of CTOV_CArchive (declared in mcl_carccore.h) and
// the registry through which a loading archive turns a stored class name back
// into a class. WriteObject stores an object once, as a reference to its
// class followed by what its Serialize writes; later references to it are its
// index. ReadObject makes the object again from its registered class and lets
// its Serialize read the data back. Objects and classes share one numbering
// per archive, from 1; index 0 is the null object.
//
// Stream layout (every value 4 bytes, most significant first):
//   object ref   0 null | n (1..0x7FFE) | 7FFF, n | class ref + object data
//   class ref    FFFF, schema, L, L name bytes (a new class record)
//                | 8000|n (n 1..0x7FFE) | 7FFF, 80000000|n
//
// Registry. A storable class is declared with MCL_DECLARE_STORABLE in its
// body and defined with MCL_IMPLEMENT_STORABLE (record plus a static
// registrar) or MCL_DEFINE_STORABLE (record only; call AfxRegisterClass
// yourself) in one source file. The library registers nothing itself and has
// no static constructor. Registration and lookup are thread-safe (one lock,
// taken once per class record read, never per object). A record is
// registered for the life of the process. The record's members:
//   m_pszClassName   stream name, 1..MCL_MAX_CLASS_NAME bytes, unique;
//   m_nObjectSize    sizeof the class (information only);
//   m_nSchema        the newest layout the class's Serialize can read;
//   m_pfnCreateObject  a new default object, or null (cannot be made);
//   m_pBaseClass     the storable base's record, null below CTOV_CObject;
//   m_pNextClass     the registry's hash chain; set by AfxRegisterClass only.
//
// Numbering: CheckCount raises AfxThrowArchiveException(badIndex,
// m_strFileName) before an entry that would take an index beyond the
// archive's limitMapCount (CTOV_CArchive::SetLimit; by default 0x3FFFFFFD),
// storing and loading alike.
//
// Loading rules (each raise leaves the operation at once):
//   * a class name that is not registered, a name longer than
//     MCL_MAX_CLASS_NAME (refused before its bytes are read), a stored schema
//     0xFFFF or greater than the class's own, a class that is neither the
//     requested one nor derived from it, a class index that designates an
//     object, an object index that designates a class or lies beyond the
//     entries read, a back-reference to an object that is not of the
//     requested class, an unknown tag, nesting deeper than the archive's
//     load depth limit: AfxThrowArchiveException(badIndex, m_strFileName).
//   * a registered class without factory: AfxThrowMemoryException (code 1).
//   * a stored schema lower than the class's own is accepted; the object's
//     Serialize reads it with GetSerializeSchema (the same number for the
//     whole of it, bases included, as often as asked; storing, the class's
//     own schema) or GetObjectSchema (once) and reads the older layout;
//     Since(n, member) (mcl_carcxfer.h) is the one-line form. The number
//     stored is the most derived class's: a base that changes its layout
//     makes its derived classes move to its new number
//     (docs/ownership-and-schemas.md).
//   * ownership: the objects made by one outermost ReadObject (one called
//     while no loaded object's Serialize runs) belong to the archive until it
//     returns, and to the caller afterwards. If it raises (or anything else
//     throws out of it), the archive deletes every object it made in it that
//     no owner holds, once each, newest first, nulls the entries of all of
//     them and lets the same raise go on. Owners: a std::unique_ptr or
//     std::shared_ptr member (mcl_carcxfer_memory.h, ReadOwnedObject), and
//     the raw pointers of a class that says MCL_OWNS_LOADED_OBJECTS (or of
//     every class, after SetRawPointersOwn(1)). Plain raw pointers own
//     nothing: without owners the whole failed graph is deleted, so the
//     destructor of a class without the declaration must not delete what
//     its Serialize loaded. An owning class's raw pointer owns the object it
//     loads new, once that load returned, and takes over, by a back
//     reference, an object whose load is complete and that no owner holds;
//     a back reference to an object still loading (a parent) takes nothing.
//     An owned object is deleted by its owner's destruction. The owner book
//     that records this is made on the first owning reference (one byte per
//     object after it); loads without owners pay a test per object. The
//     rules and their limits: docs/ownership-and-schemas.md. An unwinding catch
//     frame of the caller (CTOV_CRaiseFrame) sees the raise after this
//     clean-up. So does a jump frame (PFM_FRAME_JUMP): under one, the
//     outermost ReadObject runs in an unwinding frame of the library, which
//     restores the load depth and the object schema, deletes the objects
//     and then raises the same code again, so the jump starts only once the
//     archive is as after any failed load. One such frame serves the whole
//     recursion. A Serialize that catches raises itself, inside a load,
//     does so with an unwinding frame (CTOV_CRaiseFrame): a jump frame there
//     would receive the raises of the levels below it before they restored
//     the load depth. When such a Serialize catches the raise of a nested
//     ReadObject and goes on, the object that failed and every object made
//     while it loaded are already deleted and their entries nulled (each
//     level does so as the raise leaves it, visiting each entry once), so
//     nothing leaks and a later back reference to them loads null.
//
// Reported preconditions: "IsStoring()" (WriteClass, WriteObject) and
// "IsLoading()" (ReadClass, ReadObject) in the wrong direction: the call then
// does nothing (and returns null), and a store so lost fails the archive;
// "pClassRef != NULL": WriteClass without a record, which is what
// WriteObject meets for an object whose GetRuntimeClass answers null;
// nothing is written for that object and the archive is failed (IsFailed:
// the stream would go on without it); "m_pszClassName != NULL": Store
// writes an empty name for a nameless record.
// WriteObject of an object whose class did not declare its own record (it
// inherits its base's GetRuntimeClass: MCL_DECLARE_STORABLE forgotten)
// would store it as its base, which loads as the base: nothing is written
// for it, the archive is failed and stores nothing more, and the first such
// object (the archive's first failure) is reported with the text, made for
// the classes at hand,
//   storable class D has no record of its own (MCL_DECLARE_STORABLE) and
//   would be stored as "B", at byte offset N in "file": the archive is
//   failed and stores nothing more; declare the class's own record with
//   MCL_DECLARE_STORABLE and define it with MCL_IMPLEMENT_STORABLE
// (D the object's class, demangled where the ABI allows, B the stream name
// of the record it answers). The check compares the object's dynamic type
// with the class whose MCL_DEFINE_STORABLE_EX made the record: one lookup
// without a lock per object written in full (a reference written before
// costs nothing more). A record written by hand is not checked.
//
// Storing recurses once per nested object, loading once per nested object
// up to the archive's load depth limit (SetMaxLoadDepth; by default
// CTOV_CArchive::nDefaultMaxLoadDepth, 2500). A level costs the frames of
// ReadObject, the object's Serialize and the Transfer form between them.
// Measured stack per level of a load (g++ 12, x86-64; the test
// AChainAtTheDefaultDepthLimitLoadsOnTheDocumentedStack prints them):
//   member kind (through Transfer)     Release  RelWithDebInfo  -O0  ASan+UBSan
//   std::vector<T*>                      320        384         880    1552
//   T*                                   160        160         400     560
//   CTOV_CObArray                        256        256         544     832
//   string, int, T*, std::vector<T*>     320        384         912    1584
// At the default a load takes at most about 0.9 MiB in RelWithDebInfo,
// 2.2 MiB at -O0 and 3.8 MiB in the sanitizer build: it fits a 4 MiB
// thread stack (in the sanitizer build with little room for the caller's
// frames) and the usual 8 MiB of the main thread. A Serialize with large
// locals of its own costs more; raise the limit only
// with the stack to match.
//
// Costs: one store-map lookup per reference written (a new object whose
// class was written last finds its class without a second one), one array
// access and one byte of bookkeeping per reference read (a back reference is
// checked against the requested class without touching the object it names),
// one registry lookup per class record read. Sizing the bookkeeping with
// ReserveObjects matters for large stores: the store map never rehashes (137
// buckets by default). The load array's capacity grows 64 entries at a time
// (m_max_size, the array's own step m_nGrowBy), but its block keeps a hidden
// reserve behind the last slot and grows with realloc, so loading n entries
// costs O(n) however small they are. The block may therefore hold more slots
// than m_max_size (FreeExtra gives them back, and the next growth makes room
// again); the archive's load array is grown by the archive alone. A caller
// may edit the store map through its operations (RemoveKey, operator[]):
// the next class reference follows the map as it then stands. The class
// written last is remembered beside it by its association, used again only
// while the map is the archive's own and has not released its blocks since
// and the association still holds the class; its value is read each time.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_CARCOBJ_H
#define ZORVAMCL_MCL_CARCOBJ_H

#include <cstddef>
#include <type_traits>
#include <typeinfo>

#include <mcl/mcl_carccore.h>
#include <mcl/mcl_export.h>
#include <mcl/object.h>

// The longest class name a loading archive accepts and AfxRegisterClass
// registers, in bytes.
constexpr unsigned MCL_MAX_CLASS_NAME = 255;

// Registers a class record for loading. Returns 1 when the record is
// registered (also when it already was), 0 and registers nothing when the
// record is null, its name is null, empty or longer than MCL_MAX_CLASS_NAME,
// its schema is 0xFFFF, or another record already has that name.
MCL_EXPORT int AfxRegisterClass(CTOV_CRuntimeClass *pClass);

// The registered record of that name, or null (also for a null name).
MCL_EXPORT CTOV_CRuntimeClass *AfxFindClass(char const *lpszClassName);

// Registers a record when constructed (a static object in the class's source
// file); reports "AfxRegisterClass(pClass)" when the registry refuses it.
// Given the class's type as well (MCL_IMPLEMENT_STORABLE does so, and links
// the record with its type first), a name that another class's record
// already has is reported with a text that names both classes:
//   storable class B cannot be registered under the stream name "N", which
//   storable class A has
// (A as "a record registered without its class" when that record was
// registered by hand and its class never asked for it).
class MCL_EXPORT CTOV_CClassRegistrar {
public:
  // AfxRegisterClass(pClass).
  explicit CTOV_CClassRegistrar(CTOV_CRuntimeClass *pClass);
  // AfxRegisterClass(pClass), reported as above; type is pClass's class.
  CTOV_CClassRegistrar(CTOV_CRuntimeClass *pClass, std::type_info const &type);
};

namespace mcl::detail {

// The record of T when T declares one (MCL_DECLARE_STORABLE), else null:
// CTOV_CObject and the library's own classes have none.
template <class T, class = void> struct StorableRecord {
  static constexpr CTOV_CRuntimeClass *get() { return nullptr; }
};
template <class T>
struct StorableRecord<T, std::void_t<decltype(&T::mcl_classRecord)>> {
  static constexpr CTOV_CRuntimeClass *get() { return &T::mcl_classRecord; }
};

// The type whose MCL_DEFINE_STORABLE_EX defined a record. The record's
// own layout is fixed, so the link lives beside it: the GetRuntimeClass
// that the macro defines makes one link, a static of its own, the first
// time it runs, and WriteObject (which calls GetRuntimeClass first) finds
// it by the record's address. Links are never removed.
struct CRecordType {
  CTOV_CRuntimeClass const *pRecord;
  std::type_info const *pType;
  CRecordType const *pNext; // the lookup table's chain
  int bOwnsLoaded;          // the class said MCL_OWNS_LOADED_OBJECTS
};
// Enters the link (a static that lives for the process). Lock-free.
MCL_EXPORT void LinkRecordType(CRecordType *pLink) noexcept;
// The type linked with the record, or null for a record whose class did
// not define it with the macros (a record written by hand). Lock-free.
MCL_EXPORT std::type_info const *
RecordType(CTOV_CRuntimeClass const *pRecord) noexcept;
// 1 when the class that defined the record with the macros said
// MCL_OWNS_LOADED_OBJECTS (itself or through a base), once an object of it
// answered GetRuntimeClass (loading asks every object it makes). Lock-free.
MCL_EXPORT int RecordOwnsLoaded(CTOV_CRuntimeClass const *pRecord) noexcept;

// 1 when T (or a base) said MCL_OWNS_LOADED_OBJECTS.
template <class T, class = void> struct OwnsLoaded : std::false_type {};
template <class T>
struct OwnsLoaded<T, std::void_t<decltype(T::mcl_ownsLoadedObjects)>>
    : std::bool_constant<T::mcl_ownsLoadedObjects> {};

// What the macro's GetRuntimeClass keeps: its constructor links the record
// with the type. Trivially destructible, so no exit-time destructor.
struct CRecordTypeLink : CRecordType {
  CRecordTypeLink(CTOV_CRuntimeClass const *pRec, std::type_info const &type,
                  bool bOwnsLoaded = false) noexcept
      : CRecordType{pRec, &type, nullptr, bOwnsLoaded ? 1 : 0} {
    LinkRecordType(this);
  }
};

// Where the load of one element of a container (or the value of an
// optional or variant) began: the next index of the load array and the
// count of owning raw claims (see DiscardElement). At the top level before
// any object, nFirst is 0.
struct CElementStart {
  unsigned nFirst;
  std::size_t nClaims;
};
MCL_EXPORT std::size_t RawClaimCount(CTOV_CArchive const &ar) noexcept;
inline CElementStart StartElement(CTOV_CArchive const &ar) {
  return {ar.m_nMapCount, ar.m_pOwnerBook ? RawClaimCount(ar) : 0};
}
// After the element that began at `at` failed to load and is thrown away:
// what owning raw references of the object being loaded claimed for it is
// free again, and the objects loaded for it that no owner holds are
// deleted (their entries nulled), so none is lost with the element. Objects
// made before `at` are untouched.
MCL_EXPORT void DiscardElement(CTOV_CArchive &ar,
                               CElementStart const &at) noexcept;

// Storing Since(nSince, member) in an object whose class's schema is below
// nSince: the member would be stored but never loaded. Makes the archive
// failed and reports it once (see Since in mcl_carcxfer.h).
MCL_EXPORT void FailSinceStore(CTOV_CArchive &ar, unsigned nSince);

// The length of a stream name known at compile time (a text literal or a
// char array), 0 when it is only known at run time (a pointer).
template <class Name>
constexpr std::size_t kStaticNameLength =
    std::extent<std::remove_reference_t<Name>>::value;

} // namespace mcl::detail

#define MCL_CONCAT_IMPL(a, b) a##b
#define MCL_CONCAT(a, b) MCL_CONCAT_IMPL(a, b)

// The record of a storable class.
#define MCL_CLASS_RECORD(Class) (&Class::mcl_classRecord)

// In the body of a class derived from CTOV_CObject: declares its record, its
// factory and its GetRuntimeClass, and names the class (mcl_storableClass)
// so that MCL_DEFINE_STORABLE_EX can check it was given the same one. In a
// class that does not derive from CTOV_CObject the compiler rejects the
// GetRuntimeClass override. Leaves the access at public.
//
// Every class whose objects are stored declares its own record: an object
// whose class inherits its base's GetRuntimeClass is not written by
// WriteObject, which fails the archive and reports the class by name (see
// above).
#define MCL_DECLARE_STORABLE(Class)                                            \
public:                                                                        \
  using mcl_storableClass = Class;                                             \
  static CTOV_CRuntimeClass mcl_classRecord;                                   \
  static CTOV_CObject *mcl_createObject();                                     \
  CTOV_CRuntimeClass *GetRuntimeClass() const override

// In the body of a storable class (after MCL_DECLARE_STORABLE): its raw
// pointers own the objects they load, as its destructor deletes them, so a
// failed load leaves those objects to it (see "ownership" above). Derived
// classes inherit the declaration.
#define MCL_OWNS_LOADED_OBJECTS                                                \
  static constexpr bool mcl_ownsLoadedObjects = true

// In one source file: the record with an explicit stream name and factory
// (null for a class that cannot be made, such as an abstract one). Base is
// the direct base class: a storable class, or CTOV_CObject or a class
// derived from it that stores nothing itself. Followed by ';'. Rejected at
// compile time, each with its own message: a Class or Base that does not
// derive from CTOV_CObject, a Class that does not derive from Base, a Class
// whose MCL_DECLARE_STORABLE names another class, the schema 0xFFFF, and a
// stream name given as a literal (or array) that is empty or longer than
// MCL_MAX_CLASS_NAME. A name given as a pointer is checked when it is
// registered.
#define MCL_DEFINE_STORABLE_EX(Class, Base, nSchema, lpszName, pfnFactory)     \
  static_assert(std::is_base_of<CTOV_CObject, Class>::value,                   \
                "a storable class must derive from CTOV_CObject");             \
  static_assert(std::is_base_of<CTOV_CObject, Base>::value,                    \
                "the Base of a storable class must be CTOV_CObject or "        \
                "derive from it");                                             \
  static_assert(std::is_base_of<Base, Class>::value,                           \
                "a storable class must derive from the Base it is defined "    \
                "with");                                                       \
  static_assert(std::is_same<Class::mcl_storableClass, Class>::value,          \
                "MCL_DECLARE_STORABLE in this class names another class");     \
  static_assert((nSchema) != 0xFFFF, "schema 0xFFFF cannot be stored");        \
  static_assert(mcl::detail::kStaticNameLength<decltype(lpszName)> != 1,       \
                "the stream name of a storable class must not be empty");      \
  static_assert(mcl::detail::kStaticNameLength<decltype(lpszName)> <=          \
                    MCL_MAX_CLASS_NAME + 1,                                    \
                "the stream name of a storable class must be at most "         \
                "MCL_MAX_CLASS_NAME (255) bytes");                             \
  CTOV_CRuntimeClass Class::mcl_classRecord = {                                \
      lpszName,                                                                \
      sizeof(Class),                                                           \
      (nSchema),                                                               \
      pfnFactory,                                                              \
      mcl::detail::StorableRecord<Base>::get(),                                \
      nullptr};                                                                \
  CTOV_CRuntimeClass *Class::GetRuntimeClass() const {                         \
    static mcl::detail::CRecordTypeLink mcl_typeLink(                          \
        &Class::mcl_classRecord, typeid(Class),                                \
        mcl::detail::OwnsLoaded<Class>::value);                                \
    (void)mcl_typeLink;                                                        \
    return &Class::mcl_classRecord;                                            \
  }                                                                            \
  static_assert(true, "")

// The record named after the class, made with `new Class`; not registered.
#define MCL_DEFINE_STORABLE(Class, Base, nSchema)                              \
  MCL_DEFINE_STORABLE_EX(Class, Base, nSchema, #Class,                         \
                         &Class::mcl_createObject);                            \
  CTOV_CObject *Class::mcl_createObject() { return new Class; }                \
  static_assert(true, "")

// The record as MCL_DEFINE_STORABLE, linked with its type and registered by
// static objects (the link first, so that a later class refused under the
// same name can name this one).
#define MCL_IMPLEMENT_STORABLE(Class, Base, nSchema)                           \
  MCL_DEFINE_STORABLE(Class, Base, nSchema);                                   \
  static mcl::detail::CRecordTypeLink MCL_CONCAT(mcl_typeLink_, __LINE__)(     \
      &Class::mcl_classRecord, typeid(Class),                                  \
      mcl::detail::OwnsLoaded<Class>::value);                                  \
  static CTOV_CClassRegistrar MCL_CONCAT(mcl_registrar_, __LINE__)(            \
      &Class::mcl_classRecord, typeid(Class))

#endif
