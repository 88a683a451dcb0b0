// The "tag" string property of the test media elements (each keeps what it played or gives what it is told under
// its tag): the property's handlers and its installation, for an element struct with a `gchar* tag` field.
//
//   testsupport::TagProperty<Sink>::install(klass, "Where the played audio is kept");   // in the class init
#pragma once

#include <gst/gst.h>

namespace testsupport {

template <class Element>
struct TagProperty {
  static constexpr guint id = 1;
  static inline GObjectClass* parentClass = nullptr;

  static void install(gpointer klass, const char* blurb) {
    parentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = set;
    objectClass->get_property = get;
    objectClass->finalize = finalize;
    g_object_class_install_property(
        objectClass, id,
        g_param_spec_string("tag", "Tag", blurb, "", GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  }

 private:
  static Element* self(gpointer p) { return reinterpret_cast<Element*>(p); }
  static void set(GObject* object, guint property, const GValue* value, GParamSpec* param) {
    if (property != id) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, property, param);
      return;
    }
    g_free(self(object)->tag);
    self(object)->tag = g_value_dup_string(value);
  }
  static void get(GObject* object, guint property, GValue* value, GParamSpec* param) {
    if (property != id) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, property, param);
      return;
    }
    g_value_set_string(value, self(object)->tag);
  }
  static void finalize(GObject* object) {
    g_free(self(object)->tag);
    parentClass->finalize(object);
  }
};

}  // namespace testsupport
