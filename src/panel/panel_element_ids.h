#pragma once
// The ids of the page's elements: the page builder writes them into the templates and the refresh
// looks them up, so both take them from here. Rows are numbered by forEachPageRow (panel_page.h).
#include "base/string.h"

#include <cstdint>

namespace nivo {

// The table whose rendered size gives the panel window its size.
inline constexpr const char* kMainElementId = "Main";

// Every graph of a kind shares one id; a row's number is the position of its graph among them.
inline constexpr const char* kItemGraphId = "ItemGraphic";
inline constexpr const char* kObjectGraphId = "ObjectGraphic";

// The ids of the object row at position n (every object counts, the meters too).
struct ObjectRowIds {
    explicit ObjectRowIds(std::uint32_t n);

    std::uint32_t position;
    String name;    // "Object<n>"
    String up;      // "ObjectUp<n>"
    String down;    // "ObjectDown<n>"
    String whole;   // "ObjectWhole<n>", the clickable header
    String picture; // "ObjectPicture<n>"
    String upDown;  // "ObjectUpDown<n>", the legend strip
};

// The ids of the item row at position c (the shown items, counted on across objects).
struct ItemRowIds {
    explicit ItemRowIds(std::uint32_t c);

    std::uint32_t position;
    String name; // "Name<c>"
    String up;   // "Up<c>"
    String down; // "Down<c>"
};

// The class of a graph element: the serial identity of what it draws, in upper-case hexadecimal.
String graphClass(std::uint32_t identity);

} // namespace nivo
