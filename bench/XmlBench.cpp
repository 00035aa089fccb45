// Parse and serialise cost of the XML element tree on a configuration of a few hundred elements,
// the size of a module file or a "Config" reply.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "foundation/IXML_Node.h"

namespace {

// A "Pars" module file: one "Par" per parameter, and a lane list nested three levels deep.
IXML_Node* BuildConfiguration() {
  IXML_Node* pars = CreateXMLNode("Pars", nullptr);
  pars->SetAttribute("Module", "analysis");
  pars->SetAttribute("FileName", "analysis.xml");
  pars->SetAttribute("auto", 1);
  char name[32];
  for (int i = 0; i < 240; ++i) {
    IXML_Node* par = CreateXMLNode("Par", nullptr);
    std::snprintf(name, sizeof name, "parameter_%d", i);
    par->SetAttribute("Var", name);
    par->SetAttribute("Val", i * 3);
    par->SetAttribute("Level", i % 3);
    par->SetAttribute("Default", i);
    par->SetAttribute("Current", i * 3);
    par->SetAttribute("Type", i % 4 == 0 ? "float" : "int");
    par->SetAttribute("Min", 0);
    par->SetAttribute("Max", 100000);
    if (i % 10 == 0) par->SetAttribute("PossibleVal", "low;medium;high & \"extreme\"");
    pars->AddChild(par);
  }
  IXML_Node* lanes = CreateXMLNode("Lanes", nullptr);
  for (int lane = 0; lane < 8; ++lane) {
    IXML_Node* laneNode = CreateXMLNode("Lane", nullptr);
    laneNode->SetAttribute("id", lane);
    laneNode->SetAttribute("direction", 1.5f);
    for (int point = 0; point < 6; ++point) {
      IXML_Node* pointNode = CreateXMLNode("Point", nullptr);
      pointNode->SetAttribute("x", 10 * point + lane);
      pointNode->SetAttribute("y", 20 * point);
      laneNode->AddChild(pointNode);
    }
    laneNode->AddChild(CreateXMLNode("Label", "Lane <north> & ramp"));
    lanes->AddChild(laneNode);
  }
  pars->AddChild(lanes);
  return pars;
}

std::string ConfigurationText() {
  IXML_Node* tree = BuildConfiguration();
  char* text = tree->XmlToString();
  std::string copy(text);
  DeleteXMLBuffer(text);
  DeleteXMLNode(tree);
  return copy;
}

void BM_XmlParse(benchmark::State& state) {
  const std::string text = ConfigurationText();
  for (auto _ : state) {
    IXML_Node* tree = ImportXMLNode(text.c_str());
    benchmark::DoNotOptimize(tree);
    DeleteXMLNode(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlParse);

void BM_XmlToString(benchmark::State& state) {
  IXML_Node* tree = BuildConfiguration();
  for (auto _ : state) {
    char* text = tree->XmlToString();
    benchmark::DoNotOptimize(text);
    DeleteXMLBuffer(text);
  }
  DeleteXMLNode(tree);
}
BENCHMARK(BM_XmlToString);

// Serialising the same tree again reuses the node's buffer.
void BM_XmlToStringRef(benchmark::State& state) {
  IXML_Node* tree = BuildConfiguration();
  for (auto _ : state) benchmark::DoNotOptimize(tree->XmlToStringRef());
  DeleteXMLNode(tree);
}
BENCHMARK(BM_XmlToStringRef);

// Finding a parameter by name the way configuration modules do: a first-match scan ignoring case.
void BM_XmlLookupByAttribute(benchmark::State& state) {
  IXML_Node* tree = BuildConfiguration();
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < tree->GetNbChilds(); ++i) {
      const char* var = tree->GetChild(i)->GetAttributeStringRef("var");
      if (var != nullptr && var[10] == '9') found += tree->GetChild(i)->GetAttributeInt("VAL");
    }
    benchmark::DoNotOptimize(found);
  }
  DeleteXMLNode(tree);
}
BENCHMARK(BM_XmlLookupByAttribute);

}  // namespace
