// query_products: a complete small Korvath program. It opens a service, reads the three
// dearest products with their categories, raises the price of the first and saves the change
// in one $batch, and calls a function import.
#include <korvath/ODataContext.h>
#include <korvath/ODataException.h>
#include <korvath/ODataMethod.h>
#include <korvath/ODataObject.h>
#include <korvath/ODataQueryService.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: query_products SERVICE_URL\n";
        return 2;
    }
    try {
        Korvath::ODataContext context(argv[1], "2.0");
        if (!context.Initialize()) {
            std::cerr << "cannot open " << argv[1] << "\n";
            return 1;
        }

        // Options accumulate on the set's query; Execute sends it.
        Korvath::ODataObject products =
            context.QueryService("Products").OrderBy("Price desc").Top(3).Execute();
        for (int32_t i = 0; i < products.Count(); ++i) {
            Korvath::ODataObject product = products.Get(i);
            // Reading a navigation property loads the related entity from the service; for a
            // product without a category it gives an object that IsNull.
            Korvath::ODataObject category = product.GetProperty("Category");
            std::cout << product.GetProperty("Name").ToString() << " costs "
                      << product.GetProperty("Price").ToString() << " ("
                      << (category.IsNull() ? "no category"
                                            : category.GetProperty("Name").ToString())
                      << ")\n";
        }

        // Changes are recorded on the entity and sent together by SaveChanges.
        Korvath::ODataObject dearest = products.Get(0);
        dearest.SetProperty("Price", "59.90");
        context.SaveChanges();
        std::cout << "saved: " << dearest.GetProperty("Name").ToString() << " now costs 59.90\n";

        Korvath::ODataObject count = context.Call("ProductCount").Execute();
        std::cout << "the service holds " << count.ToInt() << " products\n";
        return 0;
    } catch (const Korvath::ODataException& e) {
        std::cerr << "service error: " << e.message << " (code " << e.code << ")\n";
        return 1;
    }
}
