// RapidXML, parser and printer, included in one place. The printer's internal functions call each
// other before their definitions; older copies of the header need them declared first.
#pragma once

#if __has_include(<rapidxml/rapidxml.hpp>)
#include <rapidxml/rapidxml.hpp>
#else
#include <rapidxml.hpp>
#endif

namespace rapidxml::internal {
template <class OutIt, class Ch>
inline OutIt print_children(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_element_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_data_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_cdata_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_declaration_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_comment_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_doctype_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
template <class OutIt, class Ch>
inline OutIt print_pi_node(OutIt out, const xml_node<Ch>* node, int flags, int indent);
}  // namespace rapidxml::internal

#if __has_include(<rapidxml/rapidxml_print.hpp>)
#include <rapidxml/rapidxml_print.hpp>
#else
#include <rapidxml_print.hpp>
#endif
