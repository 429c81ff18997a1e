// A small drawing stored to a file and loaded back: shapes that share style
// objects, a parent/child cycle, a derived class, texts in strings and a
// string-keyed map of names. It prints what it stored, what it loaded, the
// file's size, and whether the two are equal.
#include <mcl/zorvamcl.h>

#include <cstdio>
#include <string>

namespace {

class Style : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Style);

  CTOV_CString m_name;
  unsigned long m_color = 0;

  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring())
      ar << m_name << m_color;
    else
      ar >> m_name >> m_color;
  }
};

class Shape : public CTOV_CObject {
  MCL_DECLARE_STORABLE(Shape);

  CTOV_CString m_label;
  unsigned long m_x = 0, m_y = 0;
  Style *m_pStyle = nullptr;  // shared between shapes
  Shape *m_pParent = nullptr; // a back-reference: parent and child refer
  CTOV_CPtrArray m_children;  // to each other, a cycle in the graph

  void Serialize(CTOV_CArchive &ar) override {
    if (ar.IsStoring()) {
      ar << m_label << m_x << m_y;
      ar.WriteObject(m_pStyle);
      ar.WriteObject(m_pParent);
      ar.WriteCount(static_cast<unsigned long>(m_children.GetSize()));
      for (void *child : m_children)
        ar.WriteObject(static_cast<Shape *>(child));
    } else {
      ar >> m_label >> m_x >> m_y;
      m_pStyle = static_cast<Style *>(ar.ReadObject(MCL_CLASS_RECORD(Style)));
      m_pParent = static_cast<Shape *>(ar.ReadObject(MCL_CLASS_RECORD(Shape)));
      unsigned long n = ar.ReadCount();
      for (unsigned long i = 0; i < n; ++i)
        m_children.SetAtGrow(m_children.GetSize(),
                             ar.ReadObject(MCL_CLASS_RECORD(Shape)));
    }
  }
};

// A derived class: a circle is a shape with a radius (schema 2; a file with
// schema-1 circles, which had no radius, still loads).
class Circle : public Shape {
  MCL_DECLARE_STORABLE(Circle);

  unsigned long m_radius = 0;

  void Serialize(CTOV_CArchive &ar) override {
    Shape::Serialize(ar);
    if (ar.IsStoring())
      ar << m_radius;
    else if (ar.GetObjectSchema() >= 2)
      ar >> m_radius;
  }
};

MCL_IMPLEMENT_STORABLE(Style, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(Shape, CTOV_CObject, 1);
MCL_IMPLEMENT_STORABLE(Circle, Shape, 2);

} // namespace

// Built with ZORVAMCL_EXAMPLE_CLASSES_ONLY, this file is a plug-in of the
// three classes alone, which zorvamcl-dump loads to list example.arc.
#ifndef ZORVAMCL_EXAMPLE_CLASSES_ONLY
namespace {

using NameMap = CTOV_CMap<fxStr, const char *, int, int>;

// The drawing: a root shape and a map from names to numbers.
struct Drawing {
  Shape *m_pRoot = nullptr;
  NameMap m_names{10};

  void Serialize(CTOV_CArchive &ar) {
    if (ar.IsStoring())
      ar.WriteObject(m_pRoot);
    else
      m_pRoot = static_cast<Shape *>(ar.ReadObject(MCL_CLASS_RECORD(Shape)));
    m_names.Serialize(ar);
  }
};

// A text picture of the graph; objects met again are named by the order in
// which they were first met, so equal pictures mean equal graphs.
struct Describer {
  CTOV_CMapPtrToPtr seen;
  int next = 1;
  std::string out;

  std::string ref(void const *p) {
    void *&slot = seen[const_cast<void *>(p)];
    if (slot)
      return "#" + std::to_string(reinterpret_cast<std::intptr_t>(slot));
    slot = reinterpret_cast<void *>(static_cast<std::intptr_t>(next++));
    return "";
  }
  void style(Style const *s) {
    if (!s) {
      out += "no style";
      return;
    }
    std::string r = ref(s);
    out += r.empty() ? "style '" + std::string(s->m_name.m_pszText) +
                           "' color " + std::to_string(s->m_color)
                     : "style " + r;
  }
  void shape(Shape const *s, int depth) {
    std::string pad(std::size_t(depth) * 2, ' ');
    std::string r = ref(s);
    if (!r.empty()) {
      out += pad + "shape " + r + "\n";
      return;
    }
    auto const *circle = dynamic_cast<Circle const *>(s);
    out += pad + (circle ? "circle '" : "shape '") + s->m_label.m_pszText +
           "' at " + std::to_string(s->m_x) + "," + std::to_string(s->m_y);
    if (circle)
      out += " radius " + std::to_string(circle->m_radius);
    out += ", ";
    style(s->m_pStyle);
    out += s->m_pParent ? ", parent " + ref(s->m_pParent) : ", no parent";
    out += "\n";
    for (void *child : s->m_children)
      shape(static_cast<Shape *>(child), depth + 1);
  }
  std::string operator()(Drawing const &d) {
    shape(d.m_pRoot, 0);
    for (auto const &[name, number] : d.m_names)
      out += "name '" + std::string(name.c_str()) +
             "' = " + std::to_string(number) + "\n";
    return out;
  }
};

// The drawing's owner releases its objects (a loaded graph belongs to it).
void release(Shape *s, CTOV_CMapPtrToPtr &done) {
  if (!s || done[s])
    return;
  done[s] = s;
  for (void *child : s->m_children)
    release(static_cast<Shape *>(child), done);
  if (s->m_pStyle && !done[s->m_pStyle]) {
    done[s->m_pStyle] = s->m_pStyle;
    delete s->m_pStyle;
  }
  delete s;
}

void release(Drawing &d) {
  CTOV_CMapPtrToPtr done;
  release(d.m_pRoot, done);
  d.m_pRoot = nullptr;
}

Shape *makeShape(char const *label, unsigned long x, unsigned long y,
                 Style *style, Shape *parent, Shape *s = new Shape) {
  s->m_label = label;
  s->m_x = x;
  s->m_y = y;
  s->m_pStyle = style;
  s->m_pParent = parent;
  if (parent)
    parent->m_children.SetAtGrow(parent->m_children.GetSize(), s);
  return s;
}

} // namespace

int main(int argc, char **argv) {
  char const *path = argc > 1 ? argv[1] : "example.arc";
  libzorvamcl_print_verid();

  // --- build and store -----------------------------------------------------
  Drawing drawing;
  auto *ink = new Style;
  ink->m_name = "ink";
  ink->m_color = 0x1F2937;
  auto *accent = new Style;
  accent->m_name = "accent";
  accent->m_color = 0xE11D48;
  drawing.m_pRoot = makeShape("page", 0, 0, ink, nullptr);
  Shape *frame = makeShape("frame", 10, 10, ink, drawing.m_pRoot);
  makeShape("title", 20, 15, accent, frame);
  auto *dot = new Circle;
  dot->m_radius = 4;
  makeShape("dot", 40, 30, accent, frame, dot);
  drawing.m_names.SetAt("page", 1);
  drawing.m_names.SetAt("frame", 2);
  drawing.m_names.SetAt("dot", 4);

  CTOV_CFile out;
  CTOV_CFileException error;
  if (!out.Open(path, CTOV_CFile::openCreate, &error)) {
    std::printf("%s: %s\n", path, error.m_strMessage.m_pszText);
    return 1;
  }
  {
    CTOV_CArchive ar(&out, CTOV_CArchive::store);
    drawing.Serialize(ar);
  } // the archive's destructor flushes
  out.Close();
  std::string stored = Describer()(drawing);
  std::printf("stored:\n%s", stored.c_str());

  // --- load it back ----------------------------------------------------------
  Drawing loaded;
  CTOV_CFile in;
  if (!in.Open(path, 0, &error)) {
    std::printf("%s: %s\n", path, error.m_strMessage.m_pszText);
    return 1;
  }
  CTOV_CRaiseFrame frame_;
  int ok = frame_.Run([&] {
    CTOV_CArchive ar(&in, CTOV_CArchive::load);
    loaded.Serialize(ar);
  });
  in.Close();
  if (!ok) {
    std::printf("loading failed: code %d\n", frame_.m_nCode);
    return 1;
  }
  std::string back = Describer()(loaded);
  std::printf("loaded:\n%s", back.c_str());

  CTOV_CFileStatus status;
  CTOV_CFile::GetStatus(path, status);
  std::printf("file %s: %u bytes\n", path, unsigned(status.m_lSize));
  bool equal = stored == back;
  std::printf("stored and loaded drawings are %s\n",
              equal ? "equal" : "DIFFERENT");

  release(drawing);
  release(loaded);
  return equal ? 0 : 1;
}
#endif
