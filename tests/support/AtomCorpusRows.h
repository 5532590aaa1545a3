// The feeds and entries of the corpus with the metadata of their service: the table the Atom
// corpus suite reads against an independent reading, and the corpus dump against the other
// platform's.
#pragma once

namespace OData::Testing {

struct AtomCorpusRow {
    const char* file;      // under corpus/atom
    const char* metadata;  // under corpus/metadata, or empty
    const char* type;      // entity type when the file names none the metadata knows
};

inline const AtomCorpusRow AtomCorpusRows[] = {
    {"o4j_netflix_titles_iso8859.xml", "o4j_netflix.xml", ""},
    {"o4j_nw_collection_large.xml", "rbo_northwind.xml", ""},
    {"o4j_nw_complexkey_nav.xml", "rbo_northwind.xml", ""},
    {"o4j_nw_empty_feed.xml", "rbo_northwind.xml", "NorthwindModel.Product"},
    {"o4j_nw_entry_select_expand.xml", "rbo_northwind.xml", ""},
    {"o4j_nw_expand2.xml", "rbo_northwind.xml", ""},
    {"o4j_nw_inlinecount.xml", "rbo_northwind.xml", ""},
    {"o4j_nw_products_top.xml", "pyodata_northwind_v2.xml", ""},
    {"o4j_nw_select.xml", "rbo_northwind.xml", ""},
    {"o4j_nw_skiptoken_complexkey.xml", "rbo_northwind.xml", ""},
    {"o4j_nw_skiptoken_next.xml", "rbo_northwind.xml", ""},
    {"o4j_sap_entry_atom_prefix.xml", "", "SAP.Entry"},
    {"olingo_feed_delta_link.xml", "olingo_ref_scenario.edmx", ""},
    {"olingo_feed_employees_next.xml", "olingo_ref_scenario.edmx", ""},
    {"olingo_large_employee_feed.xml", "olingo_ref_scenario.edmx", ""},
    {"olingo_room_empty_inline.xml", "olingo_ref_scenario.edmx", ""},
    {"olingo_room_inline_employees_team.xml", "olingo_ref_scenario.edmx", ""},
    {"pyslet_mock_categories.xml", "pyslet_mock_server_2007-05.xml", ""},
    {"rbo_boats_int64.xml", "rbo_boat_service_v3.xml", ""},
    {"rbo_feed_customization_products.xml", "rbo_feed_customization_2007-05.xml", ""},
    {"rbo_mssc_hardware_profiles.xml", "rbo_ms_system_center_v3.xml", ""},
    {"rbo_mssc_virtual_machines.xml", "rbo_ms_system_center_v3.xml", ""},
    {"rbo_mssc_vm_templates.xml", "rbo_ms_system_center_v3.xml", ""},
    {"rbo_nw_products_category_expands.xml", "rbo_northwind.xml", ""},
    // The metadata of the paged feeds has a Schema without Namespace, which the metadata
    // reader refuses; the feeds are read against a type without properties.
    {"rbo_partial_feed_part_1.xml", "", "Partial"},
    {"rbo_partial_feed_part_3.xml", "", "Partial"},
    {"rbo_pluralsight_courses.xml", "rbo_pluralsight_2006-04.xml", ""},
    {"rbo_sap_flight_no_category.xml", "rbo_sap_demo_flight.xml", "DEMO_FLIGHT.z_demo_flight"},
    {"rbo_select_categories_expand.xml", "rbo_categories_products.xml", ""},
    {"rbo_single_product.xml", "rbo_categories_products.xml", ""},
    {"sodc_entry_collection_complex.xml", "sodc_northwind_v3.xml", ""},
    {"sodc_entry_collection_empty.xml", "", "NorthwindModel.Products"},
    {"sodc_entry_collection_primitive.xml", "", "NorthwindModel.Products"},
    {"sodc_entry_complex_address.xml", "", "NorthwindModel.Customers"},
    {"sodc_entry_inline_category.xml", "sodc_northwind_v3.xml", ""},
    {"sodc_nw_multiple_products.xml", "sodc_northwind_v3.xml", ""},
    {"sodc_wcfds_category_binary_expand.xml", "sodc_northwind_v3.xml", ""},
    {"sodc_wcfds_expand_3_levels.xml", "sodc_northwind_v3.xml", ""},
    {"sodc_wcfds_post_entry_request.xml", "sodc_northwind_v3.xml", ""},
    {"sodc_wcfds_products_inlinecount.xml", "sodc_northwind_v3.xml", ""},
};

}  // namespace OData::Testing
