// Shared pieces of the Atom reader targets: a real object context whose schema comes from a
// small metadata document (Northwind names, so the corpus' payloads resolve their categories,
// plus a type carrying every primitive kind, complex nesting, collections and a stream), and a
// driver that reads one input as the answer for an expected class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzText.h"
#include "atom/AtomParser.h"
#include "core/MetaParser.h"
#include "core/ObjectContext.h"
#include "model/Exception.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "transport/HttpTypes.h"

namespace fuzz {

inline const char* const AtomMetadata = R"xml(<?xml version="1.0" encoding="utf-8"?>
<edmx:Edmx Version="1.0" xmlns:edmx="http://schemas.microsoft.com/ado/2007/06/edmx">
 <edmx:DataServices m:DataServiceVersion="3.0"
   xmlns:m="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata">
  <Schema Namespace="NorthwindModel" xmlns="http://schemas.microsoft.com/ado/2009/11/edm">
   <EntityType Name="Category">
    <Key><PropertyRef Name="CategoryID"/></Key>
    <Property Name="CategoryID" Type="Edm.Int32" Nullable="false"/>
    <Property Name="CategoryName" Type="Edm.String"/>
    <Property Name="Description" Type="Edm.String"/>
    <Property Name="Picture" Type="Edm.Binary"/>
    <NavigationProperty Name="Products" Relationship="NorthwindModel.FK_Products_Categories"
      FromRole="Categories" ToRole="Products"/>
   </EntityType>
   <EntityType Name="Product">
    <Key><PropertyRef Name="ProductID"/></Key>
    <Property Name="ProductID" Type="Edm.Int32" Nullable="false"/>
    <Property Name="ProductName" Type="Edm.String"/>
    <Property Name="SupplierID" Type="Edm.Int32"/>
    <Property Name="CategoryID" Type="Edm.Int32"/>
    <Property Name="QuantityPerUnit" Type="Edm.String"/>
    <Property Name="UnitPrice" Type="Edm.Decimal"/>
    <Property Name="UnitsInStock" Type="Edm.Int16"/>
    <Property Name="UnitsOnOrder" Type="Edm.Int16"/>
    <Property Name="ReorderLevel" Type="Edm.Int16"/>
    <Property Name="Discontinued" Type="Edm.Boolean" Nullable="false"/>
    <NavigationProperty Name="Category" Relationship="NorthwindModel.FK_Products_Categories"
      FromRole="Products" ToRole="Categories"/>
    <NavigationProperty Name="Supplier" Relationship="NorthwindModel.FK_Products_Suppliers"
      FromRole="Products" ToRole="Suppliers"/>
   </EntityType>
   <EntityType Name="Supplier">
    <Key><PropertyRef Name="SupplierID"/></Key>
    <Property Name="SupplierID" Type="Edm.Int32" Nullable="false"/>
    <Property Name="CompanyName" Type="Edm.String"/>
    <Property Name="Address" Type="NorthwindModel.Address"/>
    <NavigationProperty Name="Products" Relationship="NorthwindModel.FK_Products_Suppliers"
      FromRole="Suppliers" ToRole="Products"/>
   </EntityType>
   <EntityType Name="Person">
    <Key><PropertyRef Name="Id"/></Key>
    <Property Name="Id" Type="Edm.Int64" Nullable="false"/>
    <Property Name="Name" Type="Edm.String"/>
    <Property Name="Born" Type="Edm.DateTime"/>
    <Property Name="Seen" Type="Edm.DateTimeOffset"/>
    <Property Name="Span" Type="Edm.Time"/>
    <Property Name="Tag" Type="Edm.Guid"/>
    <Property Name="Ratio" Type="Edm.Double"/>
    <Property Name="Share" Type="Edm.Single"/>
    <Property Name="Level" Type="Edm.Byte"/>
    <Property Name="Delta" Type="Edm.SByte"/>
    <Property Name="Active" Type="Edm.Boolean"/>
    <Property Name="Data" Type="Edm.Binary"/>
    <Property Name="Amount" Type="Edm.Decimal"/>
    <Property Name="Home" Type="NorthwindModel.Address"/>
    <Property Name="Homes" Type="Collection(NorthwindModel.Address)"/>
    <Property Name="Tags" Type="Collection(Edm.String)"/>
    <Property Name="Scores" Type="Collection(Edm.Int32)"/>
    <NavigationProperty Name="Boss" Relationship="NorthwindModel.Person_Boss"
      FromRole="Staff" ToRole="Boss"/>
    <NavigationProperty Name="Staff" Relationship="NorthwindModel.Person_Boss"
      FromRole="Boss" ToRole="Staff"/>
   </EntityType>
   <EntityType Name="Photo" m:HasStream="true">
    <Key><PropertyRef Name="Id"/></Key>
    <Property Name="Id" Type="Edm.Int32" Nullable="false"/>
    <Property Name="Title" Type="Edm.String"/>
   </EntityType>
   <ComplexType Name="Address">
    <Property Name="Street" Type="Edm.String"/>
    <Property Name="City" Type="Edm.String"/>
    <Property Name="Zip" Type="Edm.String"/>
    <Property Name="Spot" Type="NorthwindModel.Geo"/>
   </ComplexType>
   <ComplexType Name="Geo">
    <Property Name="Lat" Type="Edm.Double"/>
    <Property Name="Lon" Type="Edm.Double"/>
   </ComplexType>
   <Association Name="FK_Products_Categories">
    <End Role="Categories" Type="NorthwindModel.Category" Multiplicity="0..1"/>
    <End Role="Products" Type="NorthwindModel.Product" Multiplicity="*"/>
   </Association>
   <Association Name="FK_Products_Suppliers">
    <End Role="Suppliers" Type="NorthwindModel.Supplier" Multiplicity="0..1"/>
    <End Role="Products" Type="NorthwindModel.Product" Multiplicity="*"/>
   </Association>
   <Association Name="Person_Boss">
    <End Role="Boss" Type="NorthwindModel.Person" Multiplicity="0..1"/>
    <End Role="Staff" Type="NorthwindModel.Person" Multiplicity="*"/>
   </Association>
   <EntityContainer Name="NorthwindEntities" m:IsDefaultEntityContainer="true">
    <EntitySet Name="Categories" EntityType="NorthwindModel.Category"/>
    <EntitySet Name="Products" EntityType="NorthwindModel.Product"/>
    <EntitySet Name="Suppliers" EntityType="NorthwindModel.Supplier"/>
    <EntitySet Name="People" EntityType="NorthwindModel.Person"/>
    <EntitySet Name="Photos" EntityType="NorthwindModel.Photo"/>
    <AssociationSet Name="FK_Products_Categories" Association="NorthwindModel.FK_Products_Categories">
     <End Role="Categories" EntitySet="Categories"/>
     <End Role="Products" EntitySet="Products"/>
    </AssociationSet>
    <AssociationSet Name="FK_Products_Suppliers" Association="NorthwindModel.FK_Products_Suppliers">
     <End Role="Suppliers" EntitySet="Suppliers"/>
     <End Role="Products" EntitySet="Products"/>
    </AssociationSet>
    <AssociationSet Name="Person_Boss" Association="NorthwindModel.Person_Boss">
     <End Role="Boss" EntitySet="People"/>
     <End Role="Staff" EntitySet="People"/>
    </AssociationSet>
   </EntityContainer>
  </Schema>
 </edmx:DataServices>
</edmx:Edmx>
)xml";

// AtomContext is a fresh context per input, so every value an input creates is released (and
// a leak shows) before the next one runs.
class AtomContext {
public:
    AtomContext() {
        auto reader = OData::makeMetaParser();
        reader->parse(OData::fromUtf8(AtomMetadata),
                      const_cast<OData::SchemaTables&>(context_.schema()));
        parser_.bindContext(&context_);
    }

    const OData::ObjectClass* cls(const char* name) const {
        const OData::ObjectClass* c = context_.classByName(OData::fromUtf8(name));
        check(c != nullptr);
        return c;
    }

    // read parses the input as an answer for `expected`, then reads it again into the value
    // the first read gave (the refresh path). The first byte chooses raw bytes (the parser
    // honours their declared encoding) or decoded text.
    void read(const uint8_t* data, size_t size, const OData::ObjectClass* expected) {
        OData::HttpResponse response;
        response.status = 200;
        bool raw = size > 0 && (data[0] & 1);
        if (raw) {
            response.rawBody = std::string(bytes(data, size));
        } else {
            response.body = text(data, size);
        }
        OData::ODataObject* value = nullptr;
        try {
            parser_.parse(response, value, expected);
        } catch (const OData::Exception&) {
            return;
        }
        // A successful read gives a value of the expected shape.
        if (value) {
            check(value->objectClass() != nullptr);
            check(value->objectClass()->isCollection() == expected->isCollection());
            walk(*value, 0);
        }
        OData::ODataObject* again = value;
        try {
            parser_.parse(response, again, expected);
        } catch (const OData::Exception&) {
            // The same bytes read the same way twice.
            check(false);
        }
        if (value) check(again == value);
    }

private:
    // walk reads every value the parse made, the way a host shows a result: text, normalised
    // text, items and slots (slots without loading, so no request is attempted).
    static void walk(const OData::ODataObject& value, int depth) {
        if (depth > 8) return;
        (void)value.literal();
        (void)value.toString();
        (void)value.identity();
        (void)value.editLink();
        for (int32_t i = 0; value.objectClass()->isCollection() && i < value.size(); ++i) {
            if (const OData::ODataObject* item = value.get(i)) walk(*item, depth + 1);
        }
        for (const std::u16string& name : value.propertyNames()) {
            if (const OData::ODataObject* slot = value.slot(name)) walk(*slot, depth + 1);
        }
    }

    OData::ObjectContext context_;
    OData::AtomParser parser_;
};

// pick: the selector byte chooses one of the names; the rest of the input is the body.
inline const char* pick(const uint8_t*& data, size_t& size, const std::vector<const char*>& names) {
    if (size == 0) return names.front();
    const char* name = names[data[0] % names.size()];
    ++data;
    --size;
    return name;
}

}  // namespace fuzz
