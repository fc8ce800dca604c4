/*
 * Reads and writes the XML side file with GDAL's small XML parser. Reading fetches the text
 * through the Env, parses it, and takes the spatial reference, its axis mapping and the colours of
 * band 1 from the PAMDataset element; without text or that element the result stays empty. Writing
 * builds a tree with one SRS element and serializes it. Both directions hold their tree in an
 * XmlTree, which frees it on every return.
 */
#include <cpl_minixml.h>
#include <cpl_string.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "aux_xml.h"
#include "source_names.h"

namespace omba::cli {
namespace {

struct XmlTree {
  explicit XmlTree(CPLXMLNode* node) : root(node) {}
  ~XmlTree() {
    if (root != nullptr) CPLDestroyXMLNode(root);
  }
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;
  CPLXMLNode* root;
};

// A missing attribute takes `absent`, passed as text through the same atoi. Values are clamped, so
// 300 gives 255 and -5 gives 0.
uint8_t Component(const CPLXMLNode* entry, const char* name, int absent) {
  const int value = std::atoi(CPLGetXMLValue(entry, name, std::to_string(absent).c_str()));
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The colour table of band 1, in the order of its entries.
std::vector<TableColour> BandColours(const CPLXMLNode* pam) {
  std::vector<TableColour> colours;
  for (const CPLXMLNode* band = pam->psChild; band != nullptr; band = band->psNext) {
    if (band->eType != CXT_Element || !EQUAL(band->pszValue, "PAMRasterBand") ||
        std::atoi(CPLGetXMLValue(band, "band", "1")) != 1) {
      continue;
    }
    const CPLXMLNode* table = CPLGetXMLNode(band, "ColorTable");
    if (table == nullptr) continue;
    for (const CPLXMLNode* e = table->psChild; e != nullptr; e = e->psNext) {
      if (e->eType != CXT_Element || !EQUAL(e->pszValue, "Entry")) continue;
      colours.push_back({Component(e, "c1", 0), Component(e, "c2", 0), Component(e, "c3", 0),
                         Component(e, "c4", 255)});
    }
  }
  return colours;
}

}  // namespace

AuxXml ReadAuxXml(Env& env, const std::string& raster) {
  AuxXml aux;
  const std::string path = raster + ".aux.xml";
  const std::optional<std::string> text = SideFileText(env, path);
  if (!text) return aux;
  // Silences parse errors for this one call; the pop must follow so that later GDAL errors are
  // reported again.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  const XmlTree tree(CPLParseXMLString(text->c_str()));
  CPLPopErrorHandler();
  // The leading "=" makes the search include the root and its siblings, since an XML declaration
  // may come first.
  const CPLXMLNode* pam = tree.root ? CPLGetXMLNode(tree.root, "=PAMDataset") : nullptr;
  if (pam == nullptr) return aux;
  aux.path = path;
  aux.srs = CPLGetXMLValue(pam, "SRS", "");
  aux.srs_mapping = CPLGetXMLValue(pam, "SRS.dataAxisToSRSAxisMapping", "");
  aux.colours = BandColours(pam);
  return aux;
}

std::string AuxXmlText(const std::string& srs, const std::string& srs_mapping) {
  if (srs.empty()) return "";
  const XmlTree tree(CPLCreateXMLNode(nullptr, CXT_Element, "PAMDataset"));
  CPLXMLNode* node = CPLCreateXMLElementAndValue(tree.root, "SRS", srs.c_str());
  if (!srs_mapping.empty()) {
    CPLAddXMLAttributeAndValue(node, "dataAxisToSRSAxisMapping", srs_mapping.c_str());
  }
  char* text = CPLSerializeXMLTree(tree.root);
  std::string xml = text != nullptr ? text : "";
  CPLFree(text);
  return xml;
}

}  // namespace omba::cli
